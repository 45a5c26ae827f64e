#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

struct sqlite3;

namespace ado {

// What the statements run on a store may do: read its tables, change its data
// tables, run transactions and a few plain functions. Anything else, and above
// all anything that would reach another file (ATTACH, VACUUM INTO, PRAGMA) or
// change the schema, is refused while the statement is prepared. A full-text
// table is read as any table; it is written only by the store's triggers, and
// its shadow tables only by the engine itself while it runs a statement.
class Authorizer {
public:
    // Who is running statements: the provider's own checks while the store is
    // opened, the program's own steps while it is brought up to the program's
    // layout, the store's texts once it is open.
    enum class Phase { Opening, Upgrading, Open };

    Authorizer(const QStringList& readableTables, const QStringList& writableTables,
               const QStringList& indexTables = {});

    // Checks every statement of `db` from now on; the authorizer outlives it.
    void install(sqlite3* db);

    Phase phase = Phase::Opening;

private:
    static int decide(void* authorizer, int action, const char* third, const char* fourth,
                      const char* database, const char* trigger);

    // Whether `table` is a shadow table of one of the full-text tables.
    bool isShadow(const char* table) const;
    // Whether a statement of the connection is running: a statement prepared
    // then is the engine's own, made by a full-text table for its storage.
    bool engineRunning() const;

    QSet<QString> readable;
    QSet<QString> writable;
    QSet<QString> index;
    sqlite3* db = nullptr;
};

} // namespace ado
