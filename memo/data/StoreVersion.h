#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One layout of the memo store. A store of a version is what the steps of
// every version up to it make of an empty database, so that a store made new
// and a store brought up from an older version have the same tables, text for
// text, and one check serves both.
struct StoreVersion {
    // The number kept in the store's header.
    qint32 number = 0;
    // What changes a store of the version before into this one, in order; for
    // the first version, the tables of an empty store.
    QStringList steps;
    // The named queries of a store of this version, the only SQL it runs: name
    // and text, parameters by position. They are kept in the table Requetes,
    // which keeps its shape in every version: an upgrade writes them anew.
    QList<QPair<QString, QString>> queries;
    // Tables that stored queries may read, and the subset they may change.
    QStringList readableTables;
    QStringList writableTables;
    // Full-text tables that the readable ones include: written only by the
    // store's own triggers, and their shadow tables only by the engine.
    QStringList indexTables;
    // Table and the column that identifies its records, its INTEGER PRIMARY
    // KEY (the engine's row id).
    QList<QPair<QString, QString>> keyColumns;
};
