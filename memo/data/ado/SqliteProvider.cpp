#include "data/ado/SqliteProvider.h"

#include "data/MemoStore.h"
#include "data/ado/AdoError.h"
#include "data/ado/FileCopy.h"
#include "data/ado/RecordData.h"
#include "data/ado/Recordset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QTimeZone>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

constexpr int busyTimeoutMilliseconds = 2000;

// The program's own statements take at most about a million engine steps on a
// full store (32767 memos): one that goes on a hundred times longer is a
// runaway, stopped after a second or two.
constexpr int stepsBetweenChecks = 10000;
constexpr qint64 stepsPerStatement = 100'000'000;
// Far more records than a store holds (32767 themes or memos): a result that
// grows beyond them would only fill the memory.
constexpr qsizetype largestResult = 1'048'576;
// Values and rows beyond this the engine refuses outright; a record holds a
// content and a title of the largest size. Texts between the two limits are
// refused by the provider, with the sizes.
constexpr int engineLargestValue = int(4 * MemoStore::largestText);

const QString identityText = QStringLiteral("select @@identity");

// Texts longer than this are left in the store until a field asks for them:
// a memo's content, not its title, which the lists show all at once.
constexpr int deferredTextBytes = 256;

// What stored queries and free SQL texts may do: read the store's tables,
// change its data tables, run transactions and a few plain functions. Anything
// else, and above all anything that would reach another file (ATTACH, VACUUM
// INTO, PRAGMA) or change the schema, is refused.
struct Policy {
    QSet<QString> readable;
    QSet<QString> writable;
    QSet<QString> functions;
};

const Policy& policy() {
    static const Policy rules = [] {
        Policy p;
        for (const QString& table : MemoStore::readableTables())
            p.readable.insert(table.toLower());
        for (const QString& table : MemoStore::writableTables())
            p.writable.insert(table.toLower());
        for (const char* name :
             {"count",   "min",    "max",   "sum",   "total", "coalesce", "ifnull",    "nullif",
              "abs",     "length", "lower", "upper", "trim",  "ltrim",    "rtrim",     "substr",
              "replace", "instr",  "like",  "date",  "time",  "datetime", "julianday", "strftime"})
            p.functions.insert(QString::fromLatin1(name));
        return p;
    }();
    return rules;
}

// A table named without its database (a bare read, as in EXISTS) can only be in
// the main one: no other database can be attached and no temporary table made.
bool inMain(const char* database) {
    return !database || std::strcmp(database, "main") == 0;
}

bool listed(const QSet<QString>& set, const char* name) {
    return name && set.contains(QString::fromUtf8(name).toLower());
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

int authorize(void* context, int action, const char* third, const char* fourth,
              const char* database, const char*) {
    const bool opening = *static_cast<const bool*>(context);
    if (opening && openingAllows(action, third, database))
        return SQLITE_OK;
    const Policy& rules = policy();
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
        return listed(rules.functions, fourth) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString withSeparators(qint64 count) {
    return QLocale(QLocale::French).toString(count);
}

QString tooLongToWrite(qint64 size) {
    return QStringLiteral("Le texte est trop long pour la base de mémos : il fait %1 octets, et "
                          "elle n'en accepte pas plus de %2 (16 Mo). Il n'a pas été enregistré.")
        .arg(withSeparators(size), withSeparators(MemoStore::largestText));
}

QString tooLongToShow(const QString& field, qint64 size) {
    return QStringLiteral("Le champ « %1 » de la base de mémos contient un texte trop long pour "
                          "être affiché : %2 octets, pour %3 au plus (16 Mo).")
        .arg(field, withSeparators(size), withSeparators(MemoStore::largestText));
}

int stopRunaway(void* context) {
    qint64& left = *static_cast<qint64*>(context);
    left -= stepsBetweenChecks;
    return left < 0 ? 1 : 0;
}

vb::Error providerError(const QString& source, const QString& description) {
    return vb::Error(adErrProvider, source, description);
}

// The French description of what the store reported.
QString describe(sqlite3* db, int code) {
    const QString detail = QString::fromUtf8(sqlite3_errmsg(db));
    // A refused function or table-valued pragma is reported as a plain error.
    if (detail.startsWith(QStringLiteral("not authorized")))
        code = SQLITE_AUTH;
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("La base de mémos est occupée par un autre programme : la "
                              "modification n'a pas pu être faite. Réessayez dans un instant.");
    case SQLITE_AUTH:
        return QStringLiteral("Instruction refusée : elle demande une opération que la base de "
                              "mémos n'autorise pas (accès à un autre fichier, modification de "
                              "la structure ou fonction non permise).");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("La base de mémos est endommagée.");
    case SQLITE_READONLY:
        return QStringLiteral("La base de mémos est en lecture seule : la modification est "
                              "impossible.");
    case SQLITE_FULL:
        return QStringLiteral("Le disque est plein : la modification n'a pas été enregistrée.");
    case SQLITE_IOERR:
        return QStringLiteral("Erreur de lecture ou d'écriture sur la base de mémos.");
    case SQLITE_TOOBIG:
        return QStringLiteral("Un texte est trop long pour la base de mémos : elle n'en accepte "
                              "et n'en affiche aucun de plus de %1 octets (16 Mo).")
            .arg(withSeparators(MemoStore::largestText));
    case SQLITE_INTERRUPT:
        return QStringLiteral("Instruction arrêtée : elle durait bien plus longtemps que toute "
                              "opération de la base de mémos.");
    case SQLITE_NOMEM:
        return QStringLiteral("La mémoire manque pour travailler sur la base de mémos.");
    case SQLITE_CANTOPEN:
        return QStringLiteral("La base de mémos ou son journal ne peut pas être ouvert (%1).")
            .arg(detail);
    case SQLITE_SCHEMA:
        return QStringLiteral("La structure de la base de mémos a changé pendant l'opération : "
                              "réessayez.");
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return QStringLiteral("Valeur ou paramètre refusé par la base de mémos (%1).").arg(detail);
    case SQLITE_CONSTRAINT:
        if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
            return QStringLiteral("Opération refusée : un thème qui contient encore des mémos ne "
                                  "peut pas être supprimé, et un mémo ne peut appartenir qu'à un "
                                  "thème existant.");
        if (code == SQLITE_CONSTRAINT_CHECK)
            return QStringLiteral("La base de mémos est pleine : elle ne peut pas contenir plus de "
                                  "32767 thèmes ni plus de 32767 mémos.");
        return QStringLiteral("Opération refusée par une règle de la base de mémos (%1).")
            .arg(detail);
    default:
        return QStringLiteral("Erreur de la base de mémos (%1).").arg(detail);
    }
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// A text of one statement: nothing but blanks and semicolons after it.
bool onlySeparators(const char* tail) {
    for (; tail && *tail; ++tail) {
        const char c = *tail;
        if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    }
    return true;
}

bool isDateColumn(sqlite3_stmt* statement, int column) {
    // Dates are kept as UTC text to the second and shown in local time.
    const QByteArray declared = QByteArray(sqlite3_column_decltype(statement, column)).toUpper();
    return declared.contains("DATE") || declared.contains("TIME");
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Whether the header is that of a store written through the write-ahead journal.
bool walHeader(const QByteArray& header) {
    return header.size() >= 20 && (header[18] == 2 || header[19] == 2);
}

// The program writes its stores through the write-ahead journal only: a
// rollback journal beside one was written for another database.
bool ownJournal(bool walStore, const struct stat& journal) {
    return !walStore && S_ISREG(journal.st_mode);
}

// Checks the file itself before the database engine sees it: the engine would
// take a missing file for a new database and an empty one for a valid one.
// True when the file is written through a write-ahead journal.
bool checkFile(const QString& path, const QString& source) {
    const QFileInfo info(path);
    if (!info.exists())
        throw providerError(
            source,
            QStringLiteral("Le fichier de base de mémos « %1 » est introuvable.").arg(path));
    if (!info.isFile())
        throw providerError(
            source, QStringLiteral("« %1 » n'est pas un fichier de base de mémos.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw providerError(
            source, QStringLiteral("Le fichier de base de mémos « %1 » ne peut pas être lu (accès "
                                   "refusé).")
                        .arg(path));
    const QByteArray header = file.read(100);
    file.close();
    if (header.isEmpty())
        throw providerError(source,
                            QStringLiteral("Le fichier « %1 » est vide : ce n'est pas une base de "
                                           "mémos.")
                                .arg(fileName(path)));
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw providerError(source,
                            QStringLiteral("Le fichier « %1 » n'est pas une base de données "
                                           "reconnue.")
                                .arg(fileName(path)));
    auto bigEndian = [&header](int offset) {
        return static_cast<qint32>(
            (quint32(quint8(header[offset])) << 24) | (quint32(quint8(header[offset + 1])) << 16) |
            (quint32(quint8(header[offset + 2])) << 8) | quint32(quint8(header[offset + 3])));
    };
    if (bigEndian(68) != MemoStore::applicationId || bigEndian(60) != MemoStore::schemaVersion)
        throw providerError(
            source,
            QStringLiteral("Le fichier « %1 » n'est pas une base de mémos.").arg(fileName(path)));
    return walHeader(header);
}

QString foreignCompanion(const QString& companion, const QString& store) {
    return QStringLiteral("« %1 », trouvé à côté de la base de mémos « %2 », n'est pas un journal "
                          "de cette base : elle n'est pas ouverte, et les fichiers sont laissés "
                          "tels quels.")
        .arg(companion, store);
}

QString recoveredUnsound(const QString& store, const QString& journal) {
    return QStringLiteral("La base de mémos « %1 », complétée par le journal « %2 » trouvé à côté, "
                          "est endommagée : elle n'est pas ouverte, et les fichiers sont laissés "
                          "tels quels.")
        .arg(store, journal);
}

QString singleText(sqlite3* db, const char* sql, int* code) {
    sqlite3_stmt* raw = nullptr;
    *code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (*code != SQLITE_OK)
        return {};
    *code = sqlite3_step(statement.get());
    if (*code != SQLITE_ROW)
        return {};
    *code = SQLITE_OK;
    return QString::fromUtf8(
        reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
}

} // namespace

bool SqliteProvider::takesJournal(const QString& path) {
    struct stat journal;
    if (::lstat(QFile::encodeName(path + QStringLiteral("-journal")).constData(), &journal) != 0)
        return false;
    QFile file(path);
    const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(100) : QByteArray();
    return ownJournal(walHeader(header), journal);
}

void SqliteProvider::allowSteps() {
    stepsLeft = stepsPerStatement;
}

SqliteProvider::SqliteProvider(const QString& path, const QString& source, Check check)
    : SqliteProvider(path, source, check, false) {}

SqliteProvider::SqliteProvider(const QString& path, const QString& source, Check check,
                               bool privateCopy) {
    const bool walStore = checkFile(path, source);

    // The write-ahead journal and its index are made beside the store.
    const QString folder = QFileInfo(path).absolutePath();
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        throw providerError(source,
                            QStringLiteral("Le dossier « %1 » de la base de mémos n'accepte pas "
                                           "l'écriture : le journal de la base ne peut pas y être "
                                           "créé, elle n'est pas ouverte.")
                                .arg(folder));

    // The engine takes the journals beside a file in at its first read, before
    // any check of ours, without asking whether they were written for it.
    const QString name = fileName(path);
    const QString journalName = name + QStringLiteral("-journal");
    const QString walName = name + QStringLiteral("-wal");
    struct stat beside;
    const bool journalThere =
        ::lstat(QFile::encodeName(path + QStringLiteral("-journal")).constData(), &beside) == 0;
    if (journalThere && !ownJournal(walStore, beside))
        throw providerError(source, foreignCompanion(journalName, name));
    const bool journalToPlay = journalThere && beside.st_size > 0;
    const bool walThere =
        ::lstat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &beside) == 0;
    if (walThere && !S_ISREG(beside.st_mode))
        throw providerError(source, foreignCompanion(walName, name));
    // What a journal makes of the store is checked in full before it is used.
    const bool recovering = journalToPlay || (walThere && beside.st_size > 0);
    const QString recoveredFrom = journalToPlay ? journalName : walName;
    // A rollback journal is written into the file as it is taken in: it is
    // taken in on a copy first, and only into the store when that copy is sound.
    if (journalToPlay && !privateCopy) {
        QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + name +
                                               QStringLiteral("-verification-XXXXXX"));
        auto uncheckable = [&](int number) {
            return providerError(
                source, QStringLiteral("La base de mémos « %1 » a, à côté, un journal « %2 » à "
                                       "reprendre, qui ne peut pas être vérifié avant (%3) : elle "
                                       "n'est pas ouverte, et les fichiers sont laissés tels "
                                       "quels.")
                            .arg(name, journalName, vb::systemErrorText(number)));
        };
        if (!::mkdtemp(pattern.data()))
            throw uncheckable(errno);
        const QString copyFolder = QFile::decodeName(pattern);
        const auto discard = qScopeGuard([&copyFolder] { QDir(copyFolder).removeRecursively(); });
        const QString copy = copyFolder + QLatin1Char('/') + name;
        if (const int number = FileCopy::copyWithJournals(path, copy))
            throw uncheckable(number);
        const SqliteProvider checked(copy, source, Check::Full, true);
    }

    // A journal found beside a file that is then refused is left as found, never
    // copied into that file when the connection closes.
    const bool journalFound = walThere;

    // Never with SQLITE_OPEN_CREATE: a missing store is not made here.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    auto refuse = [this, &source, journalFound](const QString& description) {
        if (journalFound)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(db);
        db = nullptr;
        return providerError(source, description);
    };
    if (opened != SQLITE_OK)
        throw refuse(QStringLiteral("Impossible d'ouvrir la base de mémos « %1 » (%2).")
                         .arg(fileName(path), (opened & 0xff) == SQLITE_CANTOPEN
                                                  ? QStringLiteral("accès refusé")
                                                  : QString::fromUtf8(sqlite3_errstr(opened))));

    // The engine falls back to reading only when the file cannot be written (its
    // rights, a read-only file system, another owner); nothing has been read
    // yet, so no journal has been made beside it.
    if (sqlite3_db_readonly(db, "main") == 1)
        throw refuse(QStringLiteral("La base de mémos « %1 » ne peut pas être modifiée (fichier en "
                                    "lecture seule, système de fichiers en lecture seule ou "
                                    "fichier d'un autre utilisateur) : elle n'est pas ouverte.")
                         .arg(fileName(path)));

    // Locked before the first statement runs.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, engineLargestValue);
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // Every statement is checked, while it is prepared and while it runs, and
    // stopped when it runs far longer than any of the program's own.
    sqlite3_set_authorizer(db, authorize, &opening);
    sqlite3_progress_handler(db, stepsBetweenChecks, stopRunaway, &stepsLeft);
    sqlite3_preupdate_hook(db, beforeChange, this);
    allowSteps();

    // Only reads until the file is known to be a sound store: switching the
    // journal writes the header.
    const QString damaged =
        recovering
            ? recoveredUnsound(name, recoveredFrom)
            : QStringLiteral("La base de mémos « %1 » est endommagée : elle ne peut pas être "
                             "ouverte.")
                  .arg(name);
    const QString notStore =
        recovering ? recoveredUnsound(name, recoveredFrom)
                   : QStringLiteral("Le fichier « %1 » n'est pas une base de mémos.").arg(name);
    int code = SQLITE_OK;
    const QString application = singleText(db, "PRAGMA application_id", &code);
    allowSteps();
    const QString version = code == SQLITE_OK ? singleText(db, "PRAGMA user_version", &code) : "";
    auto readFailure = [&]() {
        const int primary = code & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            return refuse(damaged);
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return refuse(QStringLiteral("La base de mémos « %1 » est occupée par un autre "
                                         "programme : elle ne peut pas être ouverte.")
                              .arg(fileName(path)));
        return refuse(describe(db, code));
    };
    if (code != SQLITE_OK)
        throw readFailure();
    if (application != QString::number(MemoStore::applicationId) ||
        version != QString::number(MemoStore::schemaVersion))
        throw refuse(notStore);
    allowSteps();
    // The quick check reads every page but does not compare the indexes with
    // their tables, which a journal of another database leaves apart.
    const bool full = recovering || check == Check::Full;
    const QString result =
        singleText(db, full ? "PRAGMA integrity_check" : "PRAGMA quick_check", &code);
    if (code != SQLITE_OK)
        throw readFailure();
    if (result != QStringLiteral("ok"))
        throw refuse(damaged);
    allowSteps();
    if (!MemoStore::hasStoreSchema(db))
        throw refuse(notStore);
    // A store runs its stored texts as it finds them: only those that the
    // program itself writes into a new store are run.
    allowSteps();
    if (!MemoStore::hasStoreQueries(db))
        throw refuse(notStore);

    // Durable commits: write-ahead journal, synced at every commit.
    allowSteps();
    const QString journal = singleText(db, "PRAGMA journal_mode = WAL", &code);
    if (code != SQLITE_OK)
        throw refuse(describe(db, code));
    if (journal.compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0)
        throw refuse(QStringLiteral("La base de mémos « %1 » ne peut pas être ouverte en écriture "
                                    "sûre (journal).")
                         .arg(fileName(path)));
    allowSteps();
    if (sqlite3_exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        throw refuse(describe(db, sqlite3_extended_errcode(db)));
    opening = false;
}

SqliteProvider::~SqliteProvider() {
    // Results that outlive the connection keep their texts.
    for (const DeferredResult& result : deferredResults) {
        if (const std::shared_ptr<RecordData> data = result.data.lock()) {
            try {
                data->keepAll();
            } catch (const vb::Error&) {
                data->setStoreReader(nullptr);
            }
        }
    }
    for (sqlite3_stmt* reader : std::as_const(textReaders))
        sqlite3_finalize(reader);
    sqlite3_close(db);
}

// Before a record changes or goes, the results that left its long texts in the
// store keep them as they were when read.
void SqliteProvider::beforeChange(void* context, sqlite3* db, int operation, const char*,
                                  const char* table, long long key, long long) {
    if (operation != SQLITE_UPDATE && operation != SQLITE_DELETE)
        return;
    auto* provider = static_cast<SqliteProvider*>(context);
    const QString changed = QString::fromUtf8(table);
    for (const DeferredResult& result : provider->deferredResults) {
        if (result.table.compare(changed, Qt::CaseInsensitive) != 0)
            continue;
        const std::shared_ptr<RecordData> data = result.data.lock();
        if (!data)
            continue;
        for (auto it = result.tableColumns.cbegin(); it != result.tableColumns.cend(); ++it) {
            if (!data->defers(it.key(), key))
                continue;
            sqlite3_value* old = nullptr;
            if (sqlite3_preupdate_old(db, it.value(), &old) != SQLITE_OK || !old)
                continue;
            if (sqlite3_value_type(old) == SQLITE_NULL) {
                data->keep(it.key(), key, nullptr, 0);
                continue;
            }
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(old));
            data->keep(it.key(), key, text ? text : "", sqlite3_value_bytes(old));
        }
    }
}

QString SqliteProvider::storeVersion() {
    opening = true;
    allowSteps();
    int code = SQLITE_OK;
    const QString version = singleText(db, "PRAGMA data_version", &code);
    opening = false;
    if (code != SQLITE_OK)
        return QString();
    return version + QLatin1Char('.') + QString::number(sqlite3_total_changes64(db));
}

const QStringList& SqliteProvider::columnsOf(const QString& table) {
    auto found = tableColumns.find(table.toLower());
    if (found != tableColumns.end())
        return *found;
    QStringList names;
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + quoted(table)).toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr) == SQLITE_OK) {
        for (int column = 0; column < sqlite3_column_count(raw); ++column)
            names << QString::fromUtf8(sqlite3_column_name(raw, column));
    }
    sqlite3_finalize(raw);
    return *tableColumns.insert(table.toLower(), names);
}

vb::Variant SqliteProvider::readText(const QString& table, const QString& column, qint64 key) {
    const QString source = QStringLiteral("ADODB.Field");
    const QString name = table.toLower() + QLatin1Char('.') + column.toLower();
    sqlite3_stmt* reader = textReaders.value(name);
    if (!reader) {
        const QByteArray sql =
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1")
                .arg(quoted(column), quoted(table), quoted(MemoStore::keyColumn(table)))
                .toUtf8();
        if (sqlite3_prepare_v3(db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &reader,
                               nullptr) != SQLITE_OK)
            throw providerError(source, describe(db, sqlite3_extended_errcode(db)));
        textReaders.insert(name, reader);
    }
    sqlite3_bind_int64(reader, 1, key);
    allowSteps();
    const int code = sqlite3_step(reader);
    // The text was there when the result was read: a record that another
    // program has deleted since gives an empty one, not a Null its readers
    // cannot expect of the column.
    vb::Variant value = code == SQLITE_DONE ? vb::Variant(QString()) : vb::Variant::null();
    if (code == SQLITE_ROW && sqlite3_column_type(reader, 0) != SQLITE_NULL) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(reader, 0));
        const int size = sqlite3_column_bytes(reader, 0);
        value = vb::Variant(QString::fromUtf8(text, size));
    }
    const int failed =
        code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
    sqlite3_reset(reader);
    if (failed != SQLITE_OK)
        throw providerError(source, describe(db, failed));
    return value;
}

void SqliteProvider::begin(const QString& source) {
    allowSteps();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw providerError(source, describe(db, sqlite3_extended_errcode(db)));
}

void SqliteProvider::commit(const QString& source) {
    allowSteps();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const QString description = describe(db, sqlite3_extended_errcode(db));
    // A failed commit (a full disk) leaves the transaction open.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw providerError(source, description);
}

void SqliteProvider::rollback(const QString& source) {
    // Some failures (a full disk, an I/O error) make the store undo the whole
    // transaction by itself.
    if (sqlite3_get_autocommit(db))
        return;
    allowSteps();
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw providerError(source, describe(db, sqlite3_extended_errcode(db)));
}

QString SqliteProvider::storedQuery(const QString& name, const QString& source) {
    const QByteArray lookup = MemoStore::storedQueryLookup().toUtf8();
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db, lookup.constData(), -1, &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK)
        throw providerError(source, describe(db, code));
    const QByteArray nameBytes = name.toUtf8();
    sqlite3_bind_text(statement.get(), 1, nameBytes.constData(), nameBytes.size(),
                      SQLITE_TRANSIENT);
    allowSteps();
    code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW && sqlite3_column_type(statement.get(), 0) == SQLITE_TEXT)
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        throw providerError(source, describe(db, code));
    throw providerError(
        source,
        QStringLiteral("La requête « %1 » est introuvable dans la base de mémos.").arg(name));
}

std::shared_ptr<Recordset> SqliteProvider::execute(const QString& sql,
                                                   const vb::VariantArray* parameters,
                                                   qint32* recordsAffected, const QString& source) {
    const qsizetype given = parameters ? parameters->size() : 0;

    // The identity that the last insertion on this connection generated.
    if (sql.trimmed().compare(identityText, Qt::CaseInsensitive) == 0) {
        if (given != 0)
            throw vb::Error(adErrParameters, source,
                            QStringLiteral("Cette commande ne prend aucun paramètre."));
        auto data = std::make_shared<RecordData>();
        data->names << QStringLiteral("@@identity");
        const sqlite3_int64 identity = sqlite3_last_insert_rowid(db);
        data->appendNumber(identity);
        if (recordsAffected)
            *recordsAffected = -1;
        return std::make_shared<Recordset>(data);
    }

    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v3(db, text.constData(), text.size(), 0, &raw, &tail);
    Statement statement(raw);
    if (code != SQLITE_OK)
        throw providerError(source, describe(db, sqlite3_extended_errcode(db)));
    if (!statement)
        throw providerError(source, QStringLiteral("La commande ne contient aucune instruction."));
    if (!onlySeparators(tail))
        throw providerError(source,
                            QStringLiteral("Une commande ne peut contenir qu'une seule instruction "
                                           "SQL."));

    const int expected = sqlite3_bind_parameter_count(statement.get());
    if (given != expected)
        throw vb::Error(adErrParameters, source,
                        QStringLiteral("La commande attend %1 paramètre(s) et en a reçu %2.")
                            .arg(expected)
                            .arg(given));
    for (int index = 0; index < expected; ++index) {
        const vb::Variant& value = parameters->at(index);
        switch (value.type()) {
        case vb::VarType::Integer:
            code = sqlite3_bind_int(statement.get(), index + 1, value.asInteger());
            break;
        case vb::VarType::Long:
            code = sqlite3_bind_int(statement.get(), index + 1, value.asLong());
            break;
        case vb::VarType::String: {
            const QByteArray text = value.asString().toUtf8();
            if (text.size() > MemoStore::largestText)
                throw providerError(source, tooLongToWrite(text.size()));
            code = sqlite3_bind_text(statement.get(), index + 1, text.constData(), text.size(),
                                     SQLITE_TRANSIENT);
            break;
        }
        default:
            throw vb::Error(adErrDataConversion, source,
                            QStringLiteral("Le paramètre %1 est de type %2 : seuls les entiers et "
                                           "les textes sont acceptés.")
                                .arg(index + 1)
                                .arg(value.typeName()));
        }
        if (code != SQLITE_OK)
            throw providerError(source, describe(db, code));
    }

    // The same query on the same store gives the same records: the result
    // still held is shared rather than read again.
    const bool reading = sqlite3_stmt_readonly(statement.get()) && sqlite3_get_autocommit(db) &&
                         sqlite3_column_count(statement.get()) > 0;
    QString version;
    if (reading) {
        version = storeVersion();
        const vb::VariantArray values = parameters ? *parameters : vb::VariantArray();
        if (!version.isEmpty() && version == lastResult.version && sql == lastResult.sql &&
            values == lastResult.parameters) {
            if (const std::shared_ptr<RecordData> held = lastResult.data.lock()) {
                if (recordsAffected)
                    *recordsAffected = -1;
                return std::make_shared<Recordset>(held);
            }
        }
    }

    // Each write is one transaction, taken for writing at once so that a busy
    // store is seen before anything changes, and undone whole when it fails;
    // inside a transaction the connection has begun, it belongs to that one.
    const bool ownTransaction =
        !sqlite3_stmt_readonly(statement.get()) && sqlite3_get_autocommit(db);
    if (ownTransaction) {
        code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            throw providerError(source, describe(db, sqlite3_extended_errcode(db)));
    }
    auto undo = [&]() {
        if (ownTransaction && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    auto failure = [&](int failed) {
        const QString description = describe(db, failed);
        undo();
        return providerError(source, description);
    };

    const int columns = sqlite3_column_count(statement.get());
    std::shared_ptr<RecordData> data;
    // Per column: a date, and the column holding the record's key when its
    // long texts may stay in the store. Only one table's texts stay there.
    QList<bool> dates;
    QList<int> keyColumns;
    QString deferredTable;
    QHash<int, QString> deferredColumns;
    if (columns > 0) {
        data = std::make_shared<RecordData>();
        for (int column = 0; column < columns; ++column) {
            data->names << QString::fromUtf8(sqlite3_column_name(statement.get(), column));
            dates << isDateColumn(statement.get(), column);
            keyColumns << -1;
        }
        for (int column = 0; column < columns; ++column) {
            const char* database = sqlite3_column_database_name(statement.get(), column);
            const QString table =
                QString::fromUtf8(sqlite3_column_table_name(statement.get(), column));
            const QString origin =
                QString::fromUtf8(sqlite3_column_origin_name(statement.get(), column));
            const QString key = MemoStore::keyColumn(table);
            if (!database || std::strcmp(database, "main") != 0 || key.isEmpty() ||
                origin.compare(key, Qt::CaseInsensitive) == 0)
                continue;
            if (!deferredTable.isEmpty() && deferredTable.compare(table, Qt::CaseInsensitive) != 0)
                continue;
            for (int other = 0; other < columns; ++other) {
                if (QString::fromUtf8(sqlite3_column_table_name(statement.get(), other))
                            .compare(table, Qt::CaseInsensitive) == 0 &&
                    QString::fromUtf8(sqlite3_column_origin_name(statement.get(), other))
                            .compare(key, Qt::CaseInsensitive) == 0) {
                    keyColumns[column] = other;
                    deferredTable = table;
                    deferredColumns.insert(column, origin);
                    break;
                }
            }
        }
    }
    allowSteps();
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (!data)
            continue;
        if (data->rowCount() >= largestResult) {
            statement.reset();
            undo();
            throw providerError(source, QStringLiteral("Instruction arrêtée : son résultat "
                                                       "dépasse %1 enregistrements, bien plus "
                                                       "que la base de mémos n'en contient.")
                                            .arg(withSeparators(largestResult)));
        }
        for (int column = 0; column < columns; ++column) {
            sqlite3_stmt* row = statement.get();
            switch (sqlite3_column_type(row, column)) {
            case SQLITE_NULL:
                data->appendNull();
                break;
            case SQLITE_INTEGER:
                data->appendNumber(sqlite3_column_int64(row, column));
                break;
            case SQLITE_FLOAT:
                data->appendDouble(sqlite3_column_double(row, column));
                break;
            default: {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
                const int size = sqlite3_column_bytes(row, column);
                if (size > MemoStore::largestText) {
                    const QString field = data->names.at(column);
                    statement.reset();
                    undo();
                    throw providerError(source, tooLongToShow(field, size));
                }
                const int key = keyColumns.at(column);
                if (size > deferredTextBytes && key >= 0 &&
                    sqlite3_column_type(row, key) == SQLITE_INTEGER)
                    data->appendDeferred(sqlite3_column_int64(row, key), dates.at(column));
                else
                    data->appendText(text, size, dates.at(column));
                break;
            }
            }
        }
    }
    if (code != SQLITE_DONE)
        throw failure(sqlite3_extended_errcode(db));
    const qint32 changed = columns > 0 ? -1 : static_cast<qint32>(sqlite3_changes(db));
    statement.reset();

    if (ownTransaction) {
        allowSteps();
        code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            throw failure(sqlite3_extended_errcode(db));
    }
    if (data) {
        data->finish();
        if (data->hasDeferred()) {
            const QString table = deferredTable;
            data->setStoreReader([this, table, deferredColumns](int column, qint64 key) {
                return readText(table, deferredColumns.value(column), key);
            });
            DeferredResult result{data, table, {}};
            const QStringList& names = columnsOf(table);
            for (auto it = deferredColumns.cbegin(); it != deferredColumns.cend(); ++it) {
                for (int index = 0; index < names.size(); ++index)
                    if (names.at(index).compare(it.value(), Qt::CaseInsensitive) == 0)
                        result.tableColumns.insert(it.key(), index);
            }
            std::erase_if(deferredResults,
                          [](const DeferredResult& kept) { return kept.data.expired(); });
            deferredResults.push_back(std::move(result));
        }
    }
    if (reading && data)
        lastResult = {sql, parameters ? *parameters : vb::VariantArray(), version, data};
    if (recordsAffected)
        *recordsAffected = changed;
    return std::make_shared<Recordset>(std::move(data));
}

} // namespace ado
