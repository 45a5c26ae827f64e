#include "data/ado/Authorizer.h"

#include <cstring>
#include <sqlite3.h>

namespace ado {

namespace {

bool listed(const QSet<QString>& set, const char* name) {
    return name && set.contains(QString::fromUtf8(name).toLower());
}

const QSet<QString>& plainFunctions() {
    static const QSet<QString> functions = [] {
        QSet<QString> names;
        for (const char* name :
             {"count",   "min",    "max",   "sum",   "total", "coalesce", "ifnull",    "nullif",
              "abs",     "length", "lower", "upper", "trim",  "ltrim",    "rtrim",     "substr",
              "replace", "instr",  "like",  "date",  "time",  "datetime", "julianday", "strftime"})
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return functions;
}

// What the search runs on the full-text table: its operator and its excerpts.
const QSet<QString>& indexFunctions() {
    static const QSet<QString> functions = {QStringLiteral("match"), QStringLiteral("snippet")};
    return functions;
}

// The tables in which a full-text table keeps its words, its sizes and its
// settings, named after it.
const QStringList& shadowSuffixes() {
    static const QStringList suffixes = {QStringLiteral("_data"), QStringLiteral("_idx"),
                                         QStringLiteral("_docsize"), QStringLiteral("_config"),
                                         QStringLiteral("_content")};
    return suffixes;
}

// A table named without its database (a bare read, as in EXISTS) can only be in
// the main one: no other database can be attached and no temporary table made.
bool inMain(const char* database) {
    return !database || std::strcmp(database, "main") == 0;
}

// While the store is being opened, the provider's own checks may also read
// the schema and run the few settings it relies on.
bool openingAllows(int action, const char* third, const char* database) {
    static const QSet<QString> settings = {
        QStringLiteral("application_id"), QStringLiteral("user_version"),
        QStringLiteral("quick_check"),    QStringLiteral("integrity_check"),
        QStringLiteral("journal_mode"),   QStringLiteral("synchronous"),
        QStringLiteral("foreign_keys"),   QStringLiteral("data_version")};
    if (action == SQLITE_PRAGMA)
        return listed(settings, third);
    if (action == SQLITE_READ)
        return inMain(database) && third &&
               (std::strcmp(third, "sqlite_master") == 0 ||
                std::strcmp(third, "sqlite_schema") == 0);
    return false;
}

QSet<QString> lowered(const QStringList& names) {
    QSet<QString> set;
    for (const QString& name : names)
        set.insert(name.toLower());
    return set;
}

} // namespace

Authorizer::Authorizer(const QStringList& readableTables, const QStringList& writableTables,
                       const QStringList& indexTables)
    : readable(lowered(readableTables)), writable(lowered(writableTables)),
      index(lowered(indexTables)) {}

void Authorizer::install(sqlite3* connection) {
    db = connection;
    sqlite3_set_authorizer(db, decide, this);
}

bool Authorizer::isShadow(const char* table) const {
    if (!table)
        return false;
    const QString name = QString::fromUtf8(table).toLower();
    for (const QString& suffix : shadowSuffixes())
        if (name.endsWith(suffix) && index.contains(name.chopped(suffix.size())))
            return true;
    return false;
}

bool Authorizer::engineRunning() const {
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement;
         statement = sqlite3_next_stmt(db, statement))
        if (sqlite3_stmt_busy(statement))
            return true;
    return false;
}

int Authorizer::decide(void* context, int action, const char* third, const char* fourth,
                       const char* database, const char* trigger) {
    const Authorizer& rules = *static_cast<const Authorizer*>(context);
    // The steps of an upgrade are the program's own, not texts of the store.
    if (rules.phase == Phase::Upgrading)
        return SQLITE_OK;
    if (rules.phase == Phase::Opening && openingAllows(action, third, database))
        return SQLITE_OK;
    const bool tableAction = action == SQLITE_READ || action == SQLITE_INSERT ||
                             action == SQLITE_UPDATE || action == SQLITE_DELETE;
    if (tableAction && rules.isShadow(third))
        return inMain(database) && rules.engineRunning() ? SQLITE_OK : SQLITE_DENY;
    // The index follows the memos through the store's triggers, checked with
    // the rest of its layout at the opening; no statement writes it itself.
    if (action != SQLITE_READ && tableAction && listed(rules.index, third))
        return inMain(database) && trigger ? SQLITE_OK : SQLITE_DENY;
    // A full-text table that the connection meets, at its first use or once
    // the schema has changed, declares its columns, which the engine checks
    // as it would a write of the schema table, found by its row number;
    // nothing is written, and the engine's defensive mode refuses any real
    // write of that table.
    const bool schemaTable = inMain(database) && third && std::strcmp(third, "sqlite_master") == 0;
    if (!rules.index.isEmpty() && schemaTable &&
        (action == SQLITE_UPDATE ||
         (action == SQLITE_READ && fourth && std::strcmp(fourth, "ROWID") == 0)))
        return SQLITE_OK;
    // The index asks the engine whether the store changed since it last read
    // its own settings, a number that tells nothing else.
    if (action == SQLITE_PRAGMA && !rules.index.isEmpty() && third &&
        std::strcmp(third, "data_version") == 0 && !fourth)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
        return SQLITE_OK;
    case SQLITE_READ:
        return inMain(database) && listed(rules.readable, third) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return inMain(database) && listed(rules.writable, third) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        return listed(plainFunctions(), fourth) ||
                       (!rules.index.isEmpty() && listed(indexFunctions(), fourth))
                   ? SQLITE_OK
                   : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

} // namespace ado
