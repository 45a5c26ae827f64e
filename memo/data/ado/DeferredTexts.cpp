/*
 * Lets results leave long texts in the store, fetches them by record key on demand and saves the
 * old text just before a record changes. plan() reads from a prepared statement which columns
 * qualify; track() then gives the result a reader and remembers it by weak pointer. From there a
 * text arrives either through readText(), with one cached statement per column, or through
 * SQLite's pre-update hook. The object must be destroyed while the database is still open, since
 * its destructor uses it.
 */
#include "data/ado/DeferredTexts.h"

#include "data/ado/RecordData.h"
#include "runtime/Error.h"

#include <cstring>
#include <sqlite3.h>

namespace ado {

namespace {

QString quoted(const QString& name) {
    // Quotes inside the name are doubled, as SQL requires: a"b becomes "a""b". The copy is there
    // because replace() changes the string it is called on.
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

} // namespace

DeferredTexts::DeferredTexts(sqlite3* database, std::function<QString(const QString&)> key,
                             const EngineErrors& engineErrors, std::function<void()> allow)
    : db(database), keyColumn(std::move(key)), errors(engineErrors), allowSteps(std::move(allow)) {
    // SQLite keeps one such hook per database connection, so another registration on `db` would
    // replace this one. It holds the address of this object, which therefore must not move.
    sqlite3_preupdate_hook(db, beforeChange, this);
}

DeferredTexts::~DeferredTexts() {
    for (const Tracked& result : tracked) {
        // A living result takes its texts in now, while the statements and database still work. If
        // that fails it loses its reader, which captured `this` and would otherwise reach a
        // destroyed object; the catch also keeps the error from leaving the destructor.
        if (const std::shared_ptr<RecordData> data = result.data.lock()) {
            try {
                data->keepAll();
            } catch (const vb::Error&) {
                data->setStoreReader(nullptr);
            }
        }
    }
    // Finalized after the results have kept their texts, which may need these statements, and
    // before the database is closed, which SQLite refuses while statements remain.
    for (sqlite3_stmt* reader : std::as_const(textReaders))
        sqlite3_finalize(reader);
    sqlite3_preupdate_hook(db, nullptr, nullptr);
}

DeferredTexts::Plan DeferredTexts::plan(sqlite3_stmt* statement) const {
    Plan found;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column)
        found.keyColumns << -1;
    // For SELECT id, title, content with key id, the outcome is keyColumns -1, 0, 0 and columns 1
    // to title, 2 to content. The key itself is skipped, as are expressions, which have no origin,
    // and tables outside the main database.
    for (int column = 0; column < columns; ++column) {
        const char* database = sqlite3_column_database_name(statement, column);
        const QString table = QString::fromUtf8(sqlite3_column_table_name(statement, column));
        const QString origin = QString::fromUtf8(sqlite3_column_origin_name(statement, column));
        const QString key = keyColumn(table);
        if (!database || std::strcmp(database, "main") != 0 || key.isEmpty() ||
            origin.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        // Only one table's texts stay in the store.
        if (!found.table.isEmpty() && found.table.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        // The table is chosen only once its key is found among the result's columns. A table whose
        // key is absent thus does not take the single place from a later one.
        for (int other = 0; other < columns; ++other) {
            if (QString::fromUtf8(sqlite3_column_table_name(statement, other))
                        .compare(table, Qt::CaseInsensitive) == 0 &&
                QString::fromUtf8(sqlite3_column_origin_name(statement, other))
                        .compare(key, Qt::CaseInsensitive) == 0) {
                found.keyColumns[column] = other;
                found.table = table;
                found.columns.insert(column, origin);
                break;
            }
        }
    }
    return found;
}

void DeferredTexts::track(const std::shared_ptr<RecordData>& data, const Plan& plan) {
    const QString table = plan.table;
    const QHash<int, QString> columns = plan.columns;
    // The table and columns are captured by value, because the reader is called long after the
    // plan may be gone.
    data->setStoreReader([this, table, columns](int column, qint64 key) {
        return readText(table, columns.value(column), key);
    });
    Tracked result{data, table, {}};
    const QStringList& names = columnsOf(table);
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        // The hook numbers columns by their place in the table, not in the result: if result
        // column 1 is the table's fifth column, the entry is 1 to 4.
        for (int index = 0; index < names.size(); ++index)
            if (names.at(index).compare(it.value(), Qt::CaseInsensitive) == 0)
                result.tableColumns.insert(it.key(), index);
    }
    // Results already released are dropped here, so the list the hook walks does not grow with
    // each query.
    std::erase_if(tracked, [](const Tracked& kept) { return kept.data.expired(); });
    tracked.push_back(std::move(result));
}

// Before a record changes or goes, the results that left its long texts in the
// store keep them as they were when read.
void DeferredTexts::beforeChange(void* context, sqlite3* db, int operation, const char*,
                                 const char* table, long long key, long long) {
    // An insertion leaves the records already read as they were, so it has nothing to save.
    if (operation != SQLITE_UPDATE && operation != SQLITE_DELETE)
        return;
    auto* texts = static_cast<DeferredTexts*>(context);
    const QString changed = QString::fromUtf8(table);
    for (const Tracked& result : texts->tracked) {
        if (result.table.compare(changed, Qt::CaseInsensitive) != 0)
            continue;
        const std::shared_ptr<RecordData> data = result.data.lock();
        if (!data)
            continue;
        for (auto it = result.tableColumns.cbegin(); it != result.tableColumns.cend(); ++it) {
            // Results that did not leave this text in the store are passed over before the old
            // value is fetched.
            if (!data->defers(it.key(), key))
                continue;
            sqlite3_value* old = nullptr;
            if (sqlite3_preupdate_old(db, it.value(), &old) != SQLITE_OK || !old)
                continue;
            if (sqlite3_value_type(old) == SQLITE_NULL) {
                data->keep(it.key(), key, nullptr, 0);
                continue;
            }
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(old));
            // The value lives only until the hook returns, so it must be kept now. The size is
            // asked after the text, whose conversion to UTF-8 can change it, and a null pointer is
            // reserved for Null.
            data->keep(it.key(), key, text ? text : "", sqlite3_value_bytes(old));
        }
    }
}

const QStringList& DeferredTexts::columnsOf(const QString& table) {
    auto found = tableColumns.find(table.toLower());
    if (found != tableColumns.end())
        return *found;
    QStringList names;
    // Prepared but not stepped: the statement serves to list the names in table order, and no
    // record is read.
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + quoted(table)).toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr) == SQLITE_OK) {
        for (int column = 0; column < sqlite3_column_count(raw); ++column)
            names << QString::fromUtf8(sqlite3_column_name(raw, column));
    }
    sqlite3_finalize(raw);
    // The reference points into the hash, so it must be used before another table is added.
    return *tableColumns.insert(table.toLower(), names);
}

vb::Variant DeferredTexts::readText(const QString& table, const QString& column, qint64 key) {
    const QString source = QStringLiteral("ADODB.Field");
    // Lower case lets different spellings of one column share a statement.
    const QString name = table.toLower() + QLatin1Char('.') + column.toLower();
    sqlite3_stmt* reader = textReaders.value(name);
    if (!reader) {
        const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1")
                                   .arg(quoted(column), quoted(table), quoted(keyColumn(table)))
                                   .toUtf8();
        if (sqlite3_prepare_v3(db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &reader,
                               nullptr) != SQLITE_OK)
            throw EngineErrors::providerError(source,
                                              errors.describe(db, sqlite3_extended_errcode(db)));
        textReaders.insert(name, reader);
    }
    sqlite3_bind_int64(reader, 1, key);
    // The allowance is renewed for each reading, since a cached statement is stepped many times
    // over its life.
    allowSteps();
    const int code = sqlite3_step(reader);
    // The text was there when the result was read: a record that another
    // program has deleted since gives an empty one, not a Null its readers
    // cannot expect of the column.
    vb::Variant value = code == SQLITE_DONE ? vb::Variant(QString()) : vb::Variant::null();
    if (code == SQLITE_ROW && sqlite3_column_type(reader, 0) != SQLITE_NULL) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(reader, 0));
        const int size = sqlite3_column_bytes(reader, 0);
        value = vb::Variant(QString::fromUtf8(text, size));
    }
    const int failed =
        code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
    // Reset before any throw, so that the statement can be used again and holds no read open. The
    // text was copied into a QString above because SQLite's pointer does not survive this call.
    sqlite3_reset(reader);
    if (failed != SQLITE_OK)
        throw EngineErrors::providerError(source, errors.describe(db, failed));
    return value;
}

} // namespace ado
