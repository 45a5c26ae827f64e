/*
 * Passes name and value requests to the recordset, keeping no copy.
 */
#include "data/ado/Field.h"

#include "data/ado/Recordset.h"

namespace ado {

QString Field::Name() const {
    return recordset->fieldName(index);
}

vb::Variant Field::Value() const {
    return recordset->valueAt(index);
}

} // namespace ado
