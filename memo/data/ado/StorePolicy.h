#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct sqlite3;

namespace ado {

class CloseRecord;

// What the application tells the provider of its stores: how to know one,
// which layouts it has, what statements on it may touch, how large its texts
// may grow. The provider knows SQLite, not what is kept in it.
struct StorePolicy {
    // The header's application id that marks the application's stores.
    qint32 applicationId = 0;
    // The layout that the application's stores are brought up to.
    qint32 currentVersion = 0;
    // Whether `version` is a layout of the application's, this one or older.
    std::function<bool(qint32 version)> knowsVersion;
    // Whether the open database holds exactly the tables and indexes, and
    // exactly the stored queries, of a store of `version`.
    std::function<bool(sqlite3* db, qint32 version)> hasSchema;
    std::function<bool(sqlite3* db, qint32 version)> hasQueries;
    // Takes the day's copy of the store before an upgrade; false with the
    // reason, in French, when it cannot be made.
    std::function<bool(sqlite3* db, QString* error)> copyBeforeUpgrade;
    // Brings a sound store of layout `from` up to the current one, whole or not
    // at all; false with the reason, in French, otherwise.
    std::function<bool(sqlite3* db, qint32 from, QString* error)> upgrade;

    // Where the signature of the store at `path` is kept between a clean
    // close and the next opening, which then reads only what it needs
    // instead of every page. Null, or a null record: nothing is kept, and
    // every opening reads every page.
    std::function<std::unique_ptr<CloseRecord>(const QString& path)> closeRecord;

    // The longest text, in UTF-8 bytes, that a store takes or gives back.
    qint64 largestText = 0;
    // Tables that statements may read, and the subset they may change.
    QStringList readableTables;
    QStringList writableTables;
    // Tables and the column that identifies their records, their INTEGER
    // PRIMARY KEY (the engine's row id).
    QList<QPair<QString, QString>> keyColumns;
    // The query that gives the SQL text of a stored query (name as parameter
    // 1); names are matched without regard to case.
    QString storedQueryLookup;

    // The key column of `table` (any case); empty for a table without one.
    QString keyColumn(const QString& table) const {
        for (const auto& [named, key] : keyColumns)
            if (table.compare(named, Qt::CaseInsensitive) == 0)
                return key;
        return QString();
    }
};

// The policy of the stores that connections open, as the application that
// links the provider defines it at the time of the opening.
StorePolicy applicationPolicy();

} // namespace ado
