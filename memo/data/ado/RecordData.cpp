/*
 * Builds a table of fixed-size cells row by row, then turns single cells into variants when asked.
 * A text cell holds an offset and a size into one shared block, so the block may grow or move
 * without the cells being touched. A deferred cell holds a record key instead, and deferredRows
 * finds its rows again from column and key. keep() and keepAll() turn such cells into ordinary
 * ones before the store goes away, and replaceRow() swaps one row without rebuilding the rest.
 */
#include "data/ado/RecordData.h"

#include "data/ado/AdoConstants.h"
#include "data/ado/AdoError.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace ado {

// The column names must be set before the first cell, since their number decides where a row ends.
// With three columns, the third call sets `filled` back to 0 and raises `rows` by one; an
// unfinished row is not counted.
void RecordData::append(const Cell& cell) {
    cells.append(cell);
    if (++filled == columnCount()) {
        filled = 0;
        ++rows;
    }
}

void RecordData::appendNull() {
    append({0, 0, Kind::Null});
}

void RecordData::appendNumber(qint64 value) {
    append({value, 0, Kind::Number});
}

// The bits are copied, not converted, so value() gives back exactly the same double.
void RecordData::appendDouble(double value) {
    qint64 bits;
    static_assert(sizeof(bits) == sizeof(value));
    std::memcpy(&bits, &value, sizeof(bits));
    append({bits, 0, Kind::Double});
}

void RecordData::appendText(const char* utf8, int size, bool date) {
    const qint64 offset = texts.size();
    // Grown ahead, in place: an append that must grow the block copies it
    // whole into a new one.
    if (offset + size > texts.capacity())
        texts.reserve(std::max<qsizetype>(offset + size, 2 * texts.capacity()));
    texts.append(utf8, size);
    append({offset, size, date ? Kind::Date : Kind::Text});
}

void RecordData::appendDeferred(qint64 key, bool date) {
    // Must come before append(), which moves `filled` and perhaps `rows` on: here they still name
    // the cell about to be added.
    deferredRows[filled].insert(key, rows);
    append({key, 0, date ? Kind::DeferredDate : Kind::Deferred});
}

void RecordData::finish() {
    cells.squeeze();
    texts.squeeze();
}

vb::Variant RecordData::dateValue(const QString& text) {
    // The store's dates are UTC to the second, shown in local time.
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!date.isValid())
        return vb::Variant(text);
    // The parsed date carries the local zone by default. Setting the zone keeps the clock reading
    // and declares it UTC, and toLocalTime() then converts: a stored 12:00:00 reads as 13:00:00
    // where local time is UTC+1.
    date.setTimeZone(QTimeZone::utc());
    return vb::Variant(date.toLocalTime());
}

vb::Variant RecordData::textValue(const Cell& cell) const {
    const QString text = QString::fromUtf8(texts.constData() + cell.number, cell.size);
    return cell.kind == Kind::Date ? dateValue(text) : vb::Variant(text);
}

vb::Variant RecordData::value(qsizetype row, int column) const {
    const Cell& cell = cellAt(row, column);
    switch (cell.kind) {
    case Kind::Null:
        return vb::Variant::null();
    case Kind::Number:
        // 2147483647 comes back as an integer and 2147483648 as a double, which holds whole
        // numbers exactly up to 2^53.
        if (cell.number >= std::numeric_limits<qint32>::min() &&
            cell.number <= std::numeric_limits<qint32>::max())
            return vb::Variant(static_cast<qint32>(cell.number));
        return vb::Variant(static_cast<double>(cell.number));
    case Kind::Double: {
        double value;
        std::memcpy(&value, &cell.number, sizeof(value));
        return vb::Variant(value);
    }
    case Kind::Text:
    case Kind::Date:
        return textValue(cell);
    case Kind::Deferred:
    case Kind::DeferredDate:
        break;
    }
    // Only deferred cells get this far, so the single remembered value spares a second trip to the
    // store and the other kinds never fill it.
    if (row == lastRow && column == lastColumn)
        return lastValue;
    if (!storeReader)
        throw adoError(adErrObjectClosed, QStringLiteral("ADODB.Field"));
    vb::Variant read = storeReader(column, cell.number);
    // A null from a vanished record is passed on as it is; only a string is read as a date.
    if (cell.kind == Kind::DeferredDate && read.isString())
        read = dateValue(read.asString());
    lastRow = row;
    lastColumn = column;
    lastValue = read;
    return read;
}

bool RecordData::defers(int column, qint64 key) const {
    const auto found = deferredRows.constFind(column);
    return found != deferredRows.constEnd() && found->contains(key);
}

void RecordData::keep(int column, qint64 key, const char* utf8, int size) {
    auto found = deferredRows.find(column);
    if (found == deferredRows.end())
        return;
    const QList<qsizetype> keptRows = found->values(key);
    if (keptRows.isEmpty())
        return;
    // One record may stand in several rows, as in a join: its text is added once and all those
    // cells point to the same offset.
    const qint64 offset = texts.size();
    if (utf8)
        texts.append(utf8, size);
    for (const qsizetype row : keptRows) {
        Cell& cell = cellAt(row, column);
        // A null pointer means a null value, while a pointer with size 0 gives an empty text.
        if (!utf8)
            cell = {0, 0, Kind::Null};
        else
            cell = {offset, size, cell.kind == Kind::DeferredDate ? Kind::Date : Kind::Text};
    }
    // The key is removed, and the column with its last key, so that hasDeferred() turns false and
    // the loop of keepAll() can end.
    found->remove(key);
    if (found->isEmpty())
        deferredRows.erase(found);
}

bool RecordData::replaceRow(qsizetype row, const RecordData& fresh) {
    if (row < 0 || row >= rows || fresh.rows < 1 || fresh.columnCount() != columnCount())
        return false;
    // The new texts and cells are gathered aside, so each refusal below leaves the records as they
    // were.
    QByteArray added;
    std::vector<Cell> replaced(static_cast<size_t>(columnCount()));
    qsizetype freed = 0;
    for (int column = 0; column < columnCount(); ++column) {
        const Cell& old = cellAt(row, column);
        if (old.kind == Kind::Deferred || old.kind == Kind::DeferredDate)
            return false;
        if (old.kind == Kind::Text || old.kind == Kind::Date)
            freed += old.size;
        Cell cell = fresh.cellAt(0, column);
        QByteArray text;
        switch (cell.kind) {
        case Kind::Text:
        case Kind::Date:
            text = QByteArray(fresh.texts.constData() + cell.number, cell.size);
            break;
        case Kind::Deferred: {
            // `fresh` goes with its reader: its text is kept here.
            const vb::Variant value = fresh.value(0, column);
            if (value.isNull()) {
                cell = {0, 0, Kind::Null};
                break;
            }
            text = value.asString().toUtf8();
            cell.kind = Kind::Text;
            break;
        }
        case Kind::DeferredDate:
            return false;
        default:
            break;
        }
        if (cell.kind == Kind::Text || cell.kind == Kind::Date) {
            // The offset counts the texts still waiting to be added: with 500 bytes in the block
            // and 20 gathered, the next text starts at 520, where the append below will put it.
            cell.number = texts.size() + added.size();
            cell.size = static_cast<qint32>(text.size());
            added.append(text);
        }
        replaced[static_cast<size_t>(column)] = cell;
    }
    // Replaced texts stay in the block: past a quarter of it (or of a small
    // allowance), reading the result again costs less than the memory kept.
    constexpr qsizetype allowance = 64 * 1024;
    // A block of 400,000 bytes, new texts included, may have 100,000 unused. For one of 100,000 a
    // quarter is only 25,000, so the allowance of 65,536 applies.
    if (unusedTexts + freed > std::max(allowance, (texts.size() + added.size()) / 4))
        return false;
    unusedTexts += freed;
    texts.append(added);
    for (int column = 0; column < columnCount(); ++column)
        cellAt(row, column) = replaced[static_cast<size_t>(column)];
    if (row == lastRow)
        lastRow = -1;
    return true;
}

qsizetype RecordData::findNumber(int column, qint64 value) const {
    for (qsizetype row = 0; row < rows; ++row) {
        const Cell& cell = cellAt(row, column);
        // Compares whole numbers only: a double of equal value, or a deferred cell whose key
        // happens to match, is passed over.
        if (cell.kind == Kind::Number && cell.number == value)
            return row;
    }
    return -1;
}

void RecordData::keepAll() {
    // Each pass settles one key of one column through keep(), which removes it. No column is left
    // with an empty inner hash, so taking its first key is valid. Without a reader the texts
    // become null.
    while (!deferredRows.isEmpty()) {
        const int column = deferredRows.begin().key();
        const qint64 key = deferredRows.begin()->begin().key();
        vb::Variant read = storeReader ? storeReader(column, key) : vb::Variant::null();
        if (read.isString()) {
            const QByteArray utf8 = read.asString().toUtf8();
            keep(column, key, utf8.constData(), static_cast<int>(utf8.size()));
        } else {
            keep(column, key, nullptr, 0);
        }
    }
    storeReader = nullptr;
}

} // namespace ado
