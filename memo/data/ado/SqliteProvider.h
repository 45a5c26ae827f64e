#pragma once

#include "runtime/Variant.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ado {

class RecordData;
class Recordset;

// The store behind a connection: one SQLite database, opened so that no file
// but the store itself can be read or written through it, whatever SQL texts
// the store holds.
class SqliteProvider {
public:
    // How far the store is checked at opening. A store found with a journal
    // beside it is always checked in full once the journal is taken in.
    enum class Check {
        Quick, // every page readable, the layout and the stored texts the program's
        Full,  // and every index matching its table
    };

    // Opens the memo store at `path` after checking that it is one and is
    // sound; raises vb::Error with `source` otherwise, leaving the file and
    // the journals beside it as they were.
    SqliteProvider(const QString& path, const QString& source, Check check = Check::Quick);
    ~SqliteProvider();
    SqliteProvider(const SqliteProvider&) = delete;
    SqliteProvider& operator=(const SqliteProvider&) = delete;

    // Runs one SQL statement with its parameter values by position (null: none).
    // A write runs in a transaction of its own unless begin() has opened one.
    // Returns the records it gives, or a closed recordset when it gives none;
    // *recordsAffected receives the count of records changed (-1 for a query
    // that returns records).
    std::shared_ptr<Recordset> execute(const QString& sql, const vb::VariantArray* parameters,
                                       qint32* recordsAffected, const QString& source);
    // A transaction taken for writing at once; the writes until commit() or
    // rollback() run inside it instead of each in its own. commit() undoes the
    // transaction when it fails, then raises; rollback() does nothing when the
    // store has already undone it.
    void begin(const QString& source);
    void commit(const QString& source);
    void rollback(const QString& source);

    // The SQL text of the store's query `name` (any case); raises when absent.
    QString storedQuery(const QString& name, const QString& source);

    // Whether an opening of the file `path` takes the rollback journal beside
    // it as the store's own, rather than refusing it as another database's.
    // False when there is none.
    static bool takesJournal(const QString& path);

    // The database handle, for diagnostics and for the daily copy.
    sqlite3* handle() const { return db; }

private:
    // `privateCopy`: the store is the program's own copy of one found with a
    // rollback journal, opened to see what that journal makes of it.
    SqliteProvider(const QString& path, const QString& source, Check check, bool privateCopy);

    // Gives the next statement its full allowance of engine steps.
    void allowSteps();

    // A result that left long texts of `table` in the store: result column to
    // the table's column, for keeping the texts before their record changes.
    struct DeferredResult {
        std::weak_ptr<RecordData> data;
        QString table;
        QHash<int, int> tableColumns;
    };
    static void beforeChange(void* provider, sqlite3* db, int operation, const char* database,
                             const char* table, long long key, long long newKey);
    vb::Variant readText(const QString& table, const QString& column, qint64 key);
    const QStringList& columnsOf(const QString& table);

    // The store's version as this connection sees it: it moves with every
    // change, this connection's or another's.
    QString storeVersion();
    // The last result read, given again to the same query with the same
    // values while the store has not changed and the result is still held.
    struct LastResult {
        QString sql;
        vb::VariantArray parameters;
        QString version;
        std::weak_ptr<RecordData> data;
    };
    LastResult lastResult;

    std::vector<DeferredResult> deferredResults;
    QHash<QString, QStringList> tableColumns;
    QHash<QString, sqlite3_stmt*> textReaders;

    sqlite3* db = nullptr;
    bool opening = true; // the provider's own checks are running
    qint64 stepsLeft = 0;
};

} // namespace ado
