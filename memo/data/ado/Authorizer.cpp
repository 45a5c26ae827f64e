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

Authorizer::Authorizer(const QStringList& readableTables, const QStringList& writableTables)
    : readable(lowered(readableTables)), writable(lowered(writableTables)) {}

void Authorizer::install(sqlite3* db) {
    sqlite3_set_authorizer(db, decide, this);
}

int Authorizer::decide(void* context, int action, const char* third, const char* fourth,
                       const char* database, const char*) {
    const Authorizer& rules = *static_cast<const Authorizer*>(context);
    // The steps of an upgrade are the program's own, not texts of the store.
    if (rules.phase == Phase::Upgrading)
        return SQLITE_OK;
    if (rules.phase == Phase::Opening && openingAllows(action, third, database))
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
        return listed(plainFunctions(), fourth) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

} // namespace ado
