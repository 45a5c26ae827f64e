#pragma once

#include "data/ado/StorePolicy.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct sqlite3;

// The memo store: an SQLite file holding the themes, the memos and, in a table
// of its own, the named queries that the program runs on them.
namespace MemoStore {

// Marks a file as a memo store (the header's application id); the header's
// user version is the number of its layout, one of StoreVersions.
constexpr qint32 applicationId = 0x4D454D4F;

// The version that new stores are made at and older ones brought up to.
qint32 currentVersion();

// The statements that make the tables of an empty store of `version` (by
// default the current one), in order.
QStringList schemaStatements(qint32 version = 0);
// The named queries of a new store: name and SQL text, parameters by position.
QList<QPair<QString, QString>> storedQueries();

// The longest text, in UTF-8 bytes, that the store takes or gives back: the
// content box shows a text of this size, even a single word, in seconds.
constexpr qint64 largestText = 16 * 1024 * 1024;

// What the provider is told of memo stores, for the layouts known now.
ado::StorePolicy policy();

// True when the open database holds exactly the tables and indexes of a store
// of `version`.
bool hasStoreSchema(sqlite3* db, qint32 version);
// True when the open database holds exactly the named queries that a store of
// `version` is given, name for name and text for text: a store runs no other SQL.
bool hasStoreQueries(sqlite3* db, qint32 version);

// Brings the open store, checked as a store of version `from`, up to the
// current version in one transaction, and checks what it made: either all of
// it is done or nothing is. False with the reason, in French, otherwise.
bool upgrade(sqlite3* db, qint32 from, QString* error);

// Takes the day's copy of the store of the running program before an upgrade
// changes it; false with the reason, in French, when it could not be made.
bool copyBeforeUpgrade(sqlite3* db, QString* error);

// Creates an empty memo store at `path` (file mode 0600). Never overwrites:
// false with a French message in *error when the file exists or cannot be made.
bool createEmpty(const QString& path, QString* error = nullptr);

} // namespace MemoStore
