/*
 * Finds a recordset's fields by position or name and returns small Field objects that point back
 * to it, so they must not outlive it.
 */
#include "data/ado/Fields.h"

#include "data/ado/AdoError.h"
#include "data/ado/Recordset.h"

namespace ado {

namespace {
const QString source = QStringLiteral("ADODB.Fields");
}

qint32 Fields::Count() const {
    return recordset->fieldCount();
}

Field Fields::Item(qint32 index) const {
    if (index < 0 || index >= recordset->fieldCount())
        throw adoError(adErrItemNotFound, source);
    return Field(recordset, index);
}

Field Fields::Item(const QString& name) const {
    const qint32 count = recordset->fieldCount();
    // The search runs from the left, so of two fields with the same name the first is returned.
    for (qint32 index = 0; index < count; ++index) {
        if (recordset->fieldName(index).compare(name, Qt::CaseInsensitive) == 0)
            return Field(recordset, index);
    }
    throw adoError(adErrItemNotFound, source);
}

} // namespace ado
