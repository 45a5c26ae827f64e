/*
 * Moves a forward cursor over records that it shares with its clones, and hands out the values of
 * the current one. Moves go through moveTo(), which announces them, while valueAt() reads at
 * whatever position they left. A recordset without data is closed: State() reports it, and the
 * other calls that need the records raise an error.
 */
#include "data/ado/Recordset.h"

#include "data/ado/AdoError.h"

namespace ado {

namespace {
const QString source = QStringLiteral("ADODB.Recordset");
}

Recordset::Recordset(std::shared_ptr<const RecordData> data) : data(std::move(data)) {}

void Recordset::checkOpen() const {
    if (!data)
        throw adoError(adErrObjectClosed, source);
}

qint32 Recordset::RecordCount() const {
    checkOpen();
    return static_cast<qint32>(data->rowCount());
}

void Recordset::moveTo(qint32 row) {
    // Set before the signal, so that whoever is connected directly already reads the new record.
    position = row;
    emit moveComplete();
}

void Recordset::MoveFirst() {
    if (RecordCount() == 0)
        throw adoError(adErrNoCurrentRecord, source);
    moveTo(0);
}

void Recordset::MoveNext() {
    // Stepping off the last record is allowed, a second step is not: with three records, position
    // 3 is the end, and MoveNext() raises an error there.
    if (Eof())
        throw adoError(adErrNoCurrentRecord, source);
    moveTo(position + 1);
}

void Recordset::MoveLast() {
    const qint32 count = RecordCount();
    if (count == 0)
        throw adoError(adErrNoCurrentRecord, source);
    moveTo(count - 1);
}

bool Recordset::Eof() const {
    return position >= RecordCount();
}

// Without a move backwards, the cursor is before the first record only when
// there is none.
bool Recordset::Bof() const {
    return RecordCount() == 0;
}

const ado::Fields& Recordset::Fields() const {
    checkOpen();
    return fieldList;
}

std::shared_ptr<Recordset> Recordset::Clone(qint32 lockType) const {
    checkOpen();
    if (lockType != adLockUnspecified && lockType != adLockReadOnly)
        throw adoError(adErrInvalidArgument, source);
    // The clone shares the records themselves, so a row changed by replaceRecord() shows in both,
    // while each keeps its own position.
    return std::make_shared<Recordset>(data);
}

qint32 Recordset::State() const {
    return data ? adStateOpen : adStateClosed;
}

bool Recordset::replaceRecord(qint32 row, const Recordset& fresh) {
    checkOpen();
    // The names must agree in order too, since the values are then put in place by column number.
    if (!fresh.data || fresh.data->names != data->names)
        return false;
    // The records are built by the provider, which hands them on read-only to
    // the cursors; they change here only as the store itself did.
    return std::const_pointer_cast<RecordData>(data)->replaceRow(row, *fresh.data);
}

qint32 Recordset::findRecord(qint32 index, qint64 value) const {
    checkOpen();
    // findNumber() does not check the column, so the index has to be refused here.
    if (index < 0 || index >= data->columnCount())
        throw adoError(adErrItemNotFound, QStringLiteral("ADODB.Fields"));
    return static_cast<qint32>(data->findNumber(index, value));
}

vb::Variant Recordset::valueAt(qint32 index) const {
    if (!data)
        throw adoError(adErrObjectClosed, QStringLiteral("ADODB.Field"));
    // At the end there is no record to read. The index is not checked here: the caller must pass
    // one below fieldCount().
    if (position < 0 || position >= data->rowCount())
        throw adoError(adErrNoCurrentRecord, QStringLiteral("ADODB.Field"));
    return data->value(position, index);
}

qint32 Recordset::fieldCount() const {
    checkOpen();
    return static_cast<qint32>(data->names.size());
}

QString Recordset::fieldName(qint32 index) const {
    checkOpen();
    return data->names.at(index);
}

} // namespace ado
