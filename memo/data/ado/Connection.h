#pragma once

#include "data/ado/AdoConstants.h"
#include "data/ado/Recordset.h"

#include <QString>
#include <memory>

namespace ado {

class SqliteProvider;

// A connection to a store named by an ADO-style connection string; the provider
// "Microsoft.Jet.OLEDB.4.0" opens SQLite memo stores, and a backslash in the
// Data Source counts as a path separator.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // adUseServer or adUseClient; results are always held in memory.
    void setCursorLocation(qint32 value);
    qint32 CursorLocation() const { return cursorLocation; }
    void setConnectionString(const QString& value);
    QString ConnectionString() const { return connectionString; }

    // A non-empty `connectionString` replaces the one set before. Raises
    // vb::Error when the store cannot be opened; the connection stays closed.
    void Open(const QString& connectionString = {}, const QString& userId = {},
              const QString& password = {}, qint32 options = adConnectUnspecified);
    // Runs an SQL text: one statement, no parameters.
    std::shared_ptr<Recordset> Execute(const QString& commandText,
                                       qint32* recordsAffected = nullptr,
                                       qint32 options = adOptionUnspecified);
    qint32 State() const; // adStateOpen or adStateClosed
    // Closes the store: its journal is written back and removed before this
    // returns, and the file as it is then recorded, so that the next opening
    // need not read every page. A transaction still open is undone. Nothing
    // when closed. A connection destroyed without it records nothing.
    void Close();

    // One transaction at a time: every write until CommitTrans or RollbackTrans
    // belongs to it, and the store is taken for writing at once, so that a busy
    // store fails here before anything changes. BeginTrans returns the level, 1.
    // A CommitTrans that fails has undone the transaction before it raises, so
    // that no later write can join a transaction that will never be committed.
    // RollbackTrans also ends a transaction that the store has already undone
    // by itself after a failure.
    qint32 BeginTrans();
    void CommitTrans();
    void RollbackTrans();

    // The store's version: it moves with every change, through this
    // connection or another; empty when it cannot be read. Raises 3709 when
    // the connection is closed.
    QString StoreVersion() const;
    // Whether the store went from version `earlier` to `later` by `changes`
    // records changed through this connection and nothing else.
    static bool OnlyOwnChanges(const QString& earlier, const QString& later, qint64 changes);

    // The open store; raises 3709 with `source` when the connection is closed.
    SqliteProvider& provider(const QString& source) const;

private:
    qint32 cursorLocation = adUseServer;
    QString connectionString;
    bool transactionOpen = false;
    std::unique_ptr<SqliteProvider> store;
};

} // namespace ado
