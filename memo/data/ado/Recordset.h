#pragma once

#include "data/ado/AdoConstants.h"
#include "data/ado/Fields.h"
#include "data/ado/RecordData.h"
#include "runtime/Variant.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

namespace ado {

// A client-side cursor over the records of a result: its record count is exact
// and it moves to the first, next and last record. A recordset without records
// data is closed (what a command that returns no records gives back); every
// member but State() then raises 3704.
class Recordset : public QObject {
    Q_OBJECT
public:
    // An open recordset over `data`, on its first record; a closed one when null.
    explicit Recordset(std::shared_ptr<const RecordData> data = nullptr);

    qint32 RecordCount() const;
    // MoveFirst and MoveLast raise 3021 on a recordset without records,
    // MoveNext raises it when already past the last record.
    void MoveFirst();
    void MoveNext();
    void MoveLast();
    bool Eof() const;
    bool Bof() const;
    const ado::Fields& Fields() const;
    // A second cursor over the same records, on the first record; lock type
    // adLockUnspecified or adLockReadOnly.
    std::shared_ptr<Recordset> Clone(qint32 lockType = adLockUnspecified) const;
    qint32 State() const; // adStateOpen or adStateClosed

    // Puts the first record of `fresh` in place of record `row` (from 0), for
    // this recordset and every clone of it: what reading the result again
    // gives after that one record changed. False, with nothing changed, when
    // the records do not match or are best read again whole.
    bool replaceRecord(qint32 row, const Recordset& fresh);
    // The first record (from 0) whose field `index` holds the whole number
    // `value`, or -1; the cursor stays where it is.
    qint32 findRecord(qint32 index, qint64 value) const;

    // For the fields: the current record's value of column `index`.
    vb::Variant valueAt(qint32 index) const;
    qint32 fieldCount() const;
    QString fieldName(qint32 index) const;

signals:
    void moveComplete();

private:
    void checkOpen() const;
    void moveTo(qint32 row);

    std::shared_ptr<const RecordData> data;
    ado::Fields fieldList{this};
    qint32 position = 0; // row index; row count means past the last record
};

} // namespace ado
