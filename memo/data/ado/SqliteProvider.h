#pragma once

#include "data/ado/Authorizer.h"
#include "data/ado/DeferredTexts.h"
#include "data/ado/EngineErrors.h"
#include "data/ado/StoreDamage.h"
#include "data/ado/StorePolicy.h"
#include "runtime/Variant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace ado {

class CloseRecord;
class OpeningChecks;
class RecordData;
class Recordset;

// The store behind a connection: one SQLite database, opened so that no file
// but the store itself can be read or written through it, whatever SQL texts
// the store holds.
class SqliteProvider {
public:
    // The rows changed in the tables that statements read, counted as they
    // change; the full-text index that the store's triggers keep beside the
    // memos is left out, so that a save of one memo counts one. A trigger of
    // another program that changes other memos still counts its rows.
    struct RowChanges {
        QList<QByteArray> indexTables;
        qint64 count = 0;
    };

    // How far the store is checked at opening. A store found with a journal
    // beside it is always checked in full once the journal is taken in.
    enum class Check {
        // The layout and the stored texts the program's, and every page
        // readable unless the file is exactly as a clean close of this
        // program left it (the policy's close record), nothing written to it
        // since and no journal beside it: then only the header and the
        // layout are read. Such an opening keeps the record for the next.
        Quick,
        // Every page readable and every index matching its table; no record
        // read or kept.
        Full,
    };

    // What becomes of a store of an older layout than the program's.
    enum class Older {
        Upgrade, // brought up to the program's, after the day's copy is taken
        Keep,    // opened as it is, for a look at it; it is brought up at its use
    };

    // Opens the store at `path` after checking that it is one of `policy`'s
    // and is sound; raises vb::Error with `source` otherwise, leaving the file
    // and the journals beside it as they were. A store of a newer layout than
    // the policy's is refused.
    // The close record, if any, is taken away before the first write, so
    // that a crash leaves none; close() writes it again.
    SqliteProvider(const QString& path, const QString& source, StorePolicy policy,
                   Check check = Check::Quick, Older older = Older::Upgrade);
    // Closes the engine; a provider that was not closed first keeps no record.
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

    // The store's version as this connection sees it: it moves with every
    // change, this connection's or another's; empty when it cannot be read.
    QString storeVersion();
    // Whether the store went from version `earlier` to `later` by `changes`
    // records changed through this connection and nothing else.
    static bool onlyOwnChanges(const QString& earlier, const QString& later, qint64 changes);

    // The SQL text of the store's query `name` (any case); raises when absent.
    QString storedQuery(const QString& name, const QString& source);

    // Whether an opening of the file `path` takes the rollback journal beside
    // it as the store's own, rather than refusing it as another database's.
    // False when there is none.
    static bool takesJournal(const QString& path);

    // The program's clean close: the engine is closed, which writes the
    // journal back into the file and removes it, then the file's signature is
    // recorded, unless another connection wrote to the store since the
    // opening or damage was found in it. Nothing may be called after it but
    // the destructor.
    void close();

    // The database handle, for diagnostics and for the daily copy.
    sqlite3* handle() const { return db; }

    // The opening read every page: the file was not as a clean close left it.
    bool checkedEveryPage() const { return everyPageChecked; }
    // What a check beside the connection found; a write raises once writes
    // are refused.
    std::shared_ptr<StoreDamage> damage() const { return damageFound; }

    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

private:
    // begin() went through, and neither commit() nor rollback() came since.
    bool transactionBegun = false;
    // `privateCopy`: the store is the program's own copy of one found with a
    // rollback journal, opened to see what that journal makes of it.
    SqliteProvider(const QString& path, const QString& source, StorePolicy policy, Check check,
                   Older older, bool privateCopy);

    // The steps of the opening, each raising when the store is refused.
    void checkJournalOnACopy(const QString& path, const QString& source,
                             const OpeningChecks& file) const;
    void openEngine(const QString& path, const QString& source, const OpeningChecks& file);
    void lockDown();
    // The store's layout, once its file is known sound and holds exactly the
    // tables and queries of that layout.
    // `asClosed`: the file is as a clean close left it, and only the header
    // and the layout need reading.
    qint32 checkStore(const QString& source, const OpeningChecks& file, Check check, bool asClosed,
                      Older older);
    // Whether the close record describes the file; one that does not is
    // taken away.
    bool takeCloseRecord(const QString& path, const OpeningChecks& file);
    // Takes the record away before anything is written, so that a crash
    // leaves none.
    void dropCloseRecord();
    // Raises once writes are refused.
    void beforeWriting(const QString& source);
    // Once the engine is closed.
    void keepCloseRecord();
    void makeDurable(const QString& source, const OpeningChecks& file);
    void bringUp(const QString& source, const OpeningChecks& file, qint32 layout);
    void trustIndexes();
    // Closes the engine on a refused store and gives the error to raise.
    vb::Error refuse(const QString& source, const OpeningChecks& file, const QString& description);

    // Gives the next statement its full allowance of engine steps.
    void allowSteps();

    // The steps of execute(): the identity of the last insertion, one
    // statement made ready with its values, the result still held for it, its
    // rows read, and the transaction of its own that a write runs in.
    std::shared_ptr<RecordData> identity(const vb::VariantArray& values,
                                         const QString& source) const;
    Statement prepare(const QString& sql, const QString& source) const;
    void bind(sqlite3_stmt* statement, const vb::VariantArray& values, const QString& source) const;
    std::shared_ptr<RecordData> heldResult(const QString& sql, const vb::VariantArray& values,
                                           const QString& version) const;
    // Null for a statement that gives no records. Undoes the statement's own
    // transaction before it raises.
    std::shared_ptr<RecordData> readRows(Statement& statement, const DeferredTexts::Plan& plan,
                                         bool ownTransaction, const QString& source);
    // False, with nothing added, for a text beyond the largest.
    bool appendValue(sqlite3_stmt* row, int column, int keyColumn, bool date,
                     RecordData& data) const;
    bool beginOwnTransaction(sqlite3_stmt* statement, const QString& source);
    // A transaction that the engine still holds although nobody began it any
    // more (its undoing failed) is undone before anything else runs, so that
    // no later write joins it and is lost with it; when it still cannot be
    // undone, nothing runs.
    void endStrandedTransaction(const QString& source);
    void commitOwnTransaction(const QString& source);
    void undo(bool ownTransaction);
    vb::Error failure(int code, bool ownTransaction, const QString& source);

    // The last result read, given again to the same query with the same
    // values while the store has not changed and the result is still held.
    struct LastResult {
        QString sql;
        vb::VariantArray parameters;
        QString version;
        std::weak_ptr<RecordData> data;
    };
    LastResult lastResult;

    const StorePolicy policy;
    const EngineErrors errors;
    const QString path;
    // Null when no clean close is recorded for this store.
    std::unique_ptr<CloseRecord> closeRecord;
    // The record kept describes the file: nothing written since the opening.
    bool recordInPlace = false;
    // The other connections' commits, as counted at the end of the opening.
    QString othersCommitsAtOpening;
    bool everyPageChecked = false;
    const std::shared_ptr<StoreDamage> damageFound = std::make_shared<StoreDamage>();
    sqlite3* db = nullptr;
    Authorizer access;
    std::unique_ptr<DeferredTexts> deferred;
    qint64 stepsLeft = 0;
    RowChanges rowChanges;
};

} // namespace ado
