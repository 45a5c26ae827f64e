#pragma once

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

    // 2 (server side) or 3 (client side); results are always held in memory.
    void setCursorLocation(qint32 value);
    qint32 CursorLocation() const { return cursorLocation; }
    void setConnectionString(const QString& value);
    QString ConnectionString() const { return connectionString; }

    // A non-empty `connectionString` replaces the one set before. Raises
    // vb::Error when the store cannot be opened; the connection stays closed.
    void Open(const QString& connectionString = {}, const QString& userId = {},
              const QString& password = {}, qint32 options = -1);
    // Runs an SQL text: one statement, no parameters.
    std::shared_ptr<Recordset> Execute(const QString& commandText,
                                       qint32* recordsAffected = nullptr, qint32 options = -1);
    qint32 State() const; // 1 open, 0 closed

    // The open store; raises 3709 with `source` when the connection is closed.
    SqliteProvider& provider(const QString& source) const;

private:
    qint32 cursorLocation = 2;
    QString connectionString;
    std::unique_ptr<SqliteProvider> store;
};

} // namespace ado
