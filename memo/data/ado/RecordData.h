#pragma once

#include "runtime/Variant.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace ado {

// The records of one result, kept compact: numbers as they are, texts as the
// store's UTF-8 in one block, dates as the store's text until a field's value
// is read. A long text of a table's column may be left in the store, known by
// its record's key, and read when a field asks for it.
class RecordData {
public:
    // Reads a text that was left in the store: the column's value in the
    // record of that key, or a null value when the record is gone.
    using StoreReader = std::function<vb::Variant(int column, qint64 key)>;

    QStringList names;

    qsizetype rowCount() const { return rows; }
    int columnCount() const { return static_cast<int>(names.size()); }
    vb::Variant value(qsizetype row, int column) const;

    // Building, a row at a time, a value per column in order.
    void appendNull();
    void appendNumber(qint64 value);
    void appendDouble(double value);
    // `date`: the text is a date as the store keeps it (UTC, to the second),
    // read as a local date; a text that is not one reads as the text.
    void appendText(const char* utf8, int size, bool date);
    // A text left in the store, read through `reader` when asked for.
    void appendDeferred(qint64 key, bool date);
    void setStoreReader(StoreReader reader) { storeReader = std::move(reader); }
    // Gives back memory kept for growth once the last row is in.
    void finish();

    bool hasDeferred() const { return !deferredRows.isEmpty(); }
    // Keeps, in place of the texts left in the store for the record of `key`
    // in `column`, the value given: the store is about to change or close.
    void keep(int column, qint64 key, const char* utf8, int size);
    bool defers(int column, qint64 key) const;
    // Reads every text left in the store into the records.
    void keepAll();

    // Puts the values of `fresh`'s first row in place of those of `row`, as a
    // reading again of that one record would give them. False, with nothing
    // changed, when the columns differ, when a date of `fresh` is still in the
    // store, or when the texts it replaces would leave too much of the block
    // unused: the whole result is then best read again.
    bool replaceRow(qsizetype row, const RecordData& fresh);
    // The first row whose `column` holds the whole number `value`, or -1.
    qsizetype findNumber(int column, qint64 value) const;

private:
    enum class Kind : quint8 { Null, Number, Double, Text, Date, Deferred, DeferredDate };
    struct Cell {
        qint64 number; // value, key or text offset
        qint32 size;   // text size in bytes
        Kind kind;
    };

    void append(const Cell& cell);
    vb::Variant textValue(const Cell& cell) const;
    static vb::Variant dateValue(const QString& text);
    Cell& cellAt(qsizetype row, int column) { return cells[row * columnCount() + column]; }
    const Cell& cellAt(qsizetype row, int column) const {
        return cells[row * columnCount() + column];
    }

    // Grown in place where the allocator can: a result of tens of thousands
    // of records is not copied at each doubling, nor again once complete.
    QList<Cell> cells;
    QByteArray texts;
    qsizetype rows = 0;
    int filled = 0;            // cells of the row being built
    qsizetype unusedTexts = 0; // bytes of the block no cell points to any more
    // Per column, where the rows left in the store are, by key.
    QHash<int, QMultiHash<qint64, qsizetype>> deferredRows;
    StoreReader storeReader;
    // The last text read from the store, as a field is often read twice.
    mutable qsizetype lastRow = -1;
    mutable int lastColumn = -1;
    mutable vb::Variant lastValue;
};

} // namespace ado
