#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct sqlite3;

// The memo store: an SQLite file holding the themes, the memos and, in a table
// of its own, the named queries that the program runs on them.
namespace MemoStore {

// Marks a file as a memo store (the header's application id) and its layout.
constexpr qint32 applicationId = 0x4D454D4F;
constexpr qint32 schemaVersion = 1;

// The statements that make the tables of an empty store, in order.
QStringList schemaStatements();
// The named queries of a new store: name and SQL text, parameters by position.
QList<QPair<QString, QString>> storedQueries();

// The longest text, in UTF-8 bytes, that the store takes or gives back: the
// content box shows a text of this size, even a single word, in seconds.
constexpr qint64 largestText = 16 * 1024 * 1024;

// Tables that stored queries may read, and the subset they may change.
QStringList readableTables();
QStringList writableTables();
// The column that identifies a record of `table`, its INTEGER PRIMARY KEY (the
// engine's row id); empty for a table without one.
QString keyColumn(const QString& table);
// The query that gives the SQL text of a stored query (name as parameter 1);
// names are matched without regard to case.
QString storedQueryLookup();

// True when the open database holds exactly the tables and indexes of a store.
bool hasStoreSchema(sqlite3* db);
// True when the open database holds exactly the named queries that a new store
// is given, name for name and text for text: a store runs no other SQL.
bool hasStoreQueries(sqlite3* db);

// Creates an empty memo store at `path` (file mode 0600). Never overwrites:
// false with a French message in *error when the file exists or cannot be made.
bool createEmpty(const QString& path, QString* error = nullptr);

} // namespace MemoStore
