/*
 * Answers the cursor and field calls of a recordset from a list of maps. Every move sets the
 * position first and emits moveComplete afterwards, so a slot that reads a field there sees the
 * new row. A field object keeps a pointer to the recordset and a name, not a value: it reads
 * whichever row is current when Value is called, and the recordset must outlive it.
 */
#pragma once

#include "runtime/Error.h"
#include "runtime/Variant.h"

#include <QList>
#include <QMap>
#include <QObject>

// Records in memory with the members a bound control uses.
class FakeRecordset : public QObject {
    Q_OBJECT
public:
    using Record = QMap<QString, vb::Variant>;

    class FakeField {
    public:
        FakeField(const FakeRecordset* records, QString name) : records(records), name(name) {}
        vb::Variant Value() const {
            // An empty list is at Eof from the start, since position 0 >= size 0.
            if (records->Eof() || records->Bof())
                throw vb::Error(3021, QStringLiteral("ADODB.Field"), QStringLiteral("EOF"));
            return records->rows[records->position].value(name);
        }

    private:
        const FakeRecordset* records;
        QString name;
    };
    class FakeFields {
    public:
        explicit FakeFields(const FakeRecordset* records) : records(records) {}
        FakeField Item(const QString& name) const {
            // Names are looked up in the first row only, so with no rows each name raises 3265.
            if (records->rows.isEmpty() || !records->rows.first().contains(name))
                throw vb::Error(3265, QStringLiteral("ADODB.Fields"), QStringLiteral("inconnu"));
            return FakeField(records, name);
        }

    private:
        const FakeRecordset* records;
    };

    explicit FakeRecordset(QList<Record> rows) : rows(std::move(rows)) {}

    bool Eof() const { return position >= rows.size(); }
    bool Bof() const { return position < 0; }
    const FakeFields& Fields() const { return fields; }
    void MoveFirst() { moveTo(0); }
    void MoveNext() { moveTo(position + 1); }

signals:
    void moveComplete();

private:
    // The row is not limited: MoveNext on the last of 3 rows leaves position 3, which makes Eof
    // true, and the signal is emitted all the same.
    void moveTo(int row) {
        position = row;
        emit moveComplete();
    }

    QList<Record> rows;
    int position = 0;
    FakeFields fields{this};
};
