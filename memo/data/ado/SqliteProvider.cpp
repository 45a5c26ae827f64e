#include "data/ado/SqliteProvider.h"

#include "data/ado/AdoError.h"
#include "data/ado/Authorizer.h"
#include "data/ado/CloseRecord.h"
#include "data/ado/DeferredTexts.h"
#include "data/ado/EngineErrors.h"
#include "data/ado/FileCopy.h"
#include "data/ado/FileSignature.h"
#include "data/ado/OpeningChecks.h"
#include "data/ado/RecordData.h"
#include "data/ado/Recordset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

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
int engineLargestValue(qint64 largestText) {
    return int(std::min<qint64>(4 * largestText, std::numeric_limits<int>::max()));
}

const QString identityText = QStringLiteral("select @@identity");

// Counts the changed row unless it belongs to a full-text index: its table or
// one of the shadow tables named after it.
void countRowChange(void* context, int, const char*, const char* table, sqlite3_int64) {
    auto* changes = static_cast<SqliteProvider::RowChanges*>(context);
    const QByteArray name = QByteArray(table).toLower();
    for (const QByteArray& index : std::as_const(changes->indexTables))
        if (name == index || name.startsWith(index + '_'))
            return;
    ++changes->count;
}

int stopRunaway(void* context) {
    qint64& left = *static_cast<qint64*>(context);
    left -= stepsBetweenChecks;
    return left < 0 ? 1 : 0;
}

vb::Error providerError(const QString& source, const QString& description) {
    return EngineErrors::providerError(source, description);
}

using Statement = SqliteProvider::Statement;

// A result given back as a recordset, closed when there is none.
std::shared_ptr<Recordset> answer(std::shared_ptr<RecordData> data, qint32 changed,
                                  qint32* recordsAffected) {
    if (recordsAffected)
        *recordsAffected = changed;
    return std::make_shared<Recordset>(std::move(data));
}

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
    return OpeningChecks::takesJournal(path);
}

void SqliteProvider::StatementDeleter::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

void SqliteProvider::allowSteps() {
    stepsLeft = stepsPerStatement;
}

SqliteProvider::SqliteProvider(const QString& path, const QString& source, StorePolicy policy,
                               Check check, Older older)
    : SqliteProvider(path, source, std::move(policy), check, older, false) {}

SqliteProvider::SqliteProvider(const QString& storePath, const QString& source, StorePolicy rules,
                               Check check, Older older, bool privateCopy)
    : policy(std::move(rules)), errors(policy.largestText), path(storePath),
      access(policy.readableTables, policy.writableTables, policy.indexTables) {
    const OpeningChecks file(path, source, policy);
    if (file.journalToPlay() && !privateCopy)
        checkJournalOnACopy(path, source, file);
    const bool asClosed = !privateCopy && check == Check::Quick && takeCloseRecord(path, file);
    openEngine(path, source, file);
    lockDown();
    const qint32 layout = checkStore(source, file, check, asClosed, older);
    makeDurable(source, file);
    // An older layout is brought up to the program's once the store is known
    // sound, and once its day's copy holds it as it was: the copy is how it
    // is put back should the new layout not suit.
    if (layout < policy.currentVersion && older == Older::Upgrade) {
        dropCloseRecord();
        bringUp(source, file, layout);
    }
    allowSteps();
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw refuse(source, file, errors.describe(db, sqlite3_extended_errcode(db)));
    if (closeRecord) {
        int code = SQLITE_OK;
        othersCommitsAtOpening = singleText(db, "PRAGMA data_version", &code);
        if (code != SQLITE_OK) {
            dropCloseRecord();
            closeRecord.reset();
        }
    }
    trustIndexes();
    access.phase = Authorizer::Phase::Open;
}

bool SqliteProvider::takeCloseRecord(const QString& storePath, const OpeningChecks& file) {
    if (!policy.closeRecord)
        return false;
    closeRecord = policy.closeRecord(storePath);
    if (!closeRecord)
        return false;
    const QByteArray kept = closeRecord->read();
    if (kept.isEmpty())
        return false;
    const std::optional<FileSignature> recorded = FileSignature::fromText(kept);
    // A journal to take in may change any page.
    recordInPlace = !file.recovering() && recorded && recorded == FileSignature::of(storePath);
    if (!recordInPlace)
        closeRecord->remove();
    return recordInPlace;
}

// Until the first write, the record still describes the file: a run that
// writes nothing leaves it, and ends without a sync.
void SqliteProvider::dropCloseRecord() {
    if (!recordInPlace)
        return;
    closeRecord->remove();
    recordInPlace = false;
}

void SqliteProvider::beforeWriting(const QString& source) {
    if (damageFound->writesRefused())
        throw providerError(source,
                            QStringLiteral("La base de mémos « %1 » est endommagée : plus rien n'y "
                                           "est écrit, pour ne pas l'abîmer davantage.")
                                .arg(QFileInfo(path).fileName()));
    dropCloseRecord();
}

void SqliteProvider::keepCloseRecord() {
    // The engine removes the write-ahead journal once it has written it back
    // into the file, and only then: one left means the file is not whole.
    struct stat beside;
    for (const char* journal : {"-wal", "-journal"})
        if (::lstat(QFile::encodeName(path + QLatin1String(journal)).constData(), &beside) == 0)
            return;
    if (const std::optional<FileSignature> closed = FileSignature::settled(path))
        closeRecord->write(closed->text());
}

vb::Error SqliteProvider::refuse(const QString& source, const OpeningChecks& file,
                                 const QString& description) {
    deferred.reset();
    // A journal found beside a file that is then refused is left as found,
    // never copied into that file when the connection closes.
    if (file.walFound())
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    db = nullptr;
    return providerError(source, description);
}

// A rollback journal is written into the file as it is taken in: it is taken
// in on a copy first, and only into the store when that copy is sound.
void SqliteProvider::checkJournalOnACopy(const QString& path, const QString& source,
                                         const OpeningChecks& file) const {
    QByteArray pattern = QFile::encodeName(file.folder() + QStringLiteral("/.") + file.name() +
                                           QStringLiteral("-verification-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw providerError(source, file.uncheckable(errno));
    const QString copyFolder = QFile::decodeName(pattern);
    const auto discard = qScopeGuard([&copyFolder] { QDir(copyFolder).removeRecursively(); });
    const QString copy = copyFolder + QLatin1Char('/') + file.name();
    if (const int number = FileCopy::copyWithJournals(path, copy))
        throw providerError(source, file.uncheckable(number));
    const SqliteProvider checked(copy, source, policy, Check::Full, Older::Keep, true);
}

void SqliteProvider::openEngine(const QString& path, const QString& source,
                                const OpeningChecks& file) {
    // Never with SQLITE_OPEN_CREATE: a missing store is not made here. Only
    // the thread that opened it uses the connection (the day's copy reads
    // through one of its own), so the engine locks nothing at each call.
    const int opened = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK)
        throw refuse(source, file,
                     QStringLiteral("Impossible d'ouvrir la base de mémos « %1 » (%2).")
                         .arg(file.name(), (opened & 0xff) == SQLITE_CANTOPEN
                                               ? QStringLiteral("accès refusé")
                                               : QString::fromUtf8(sqlite3_errstr(opened))));
    // The engine falls back to reading only when the file cannot be written (its
    // rights, a read-only file system, another owner); nothing has been read
    // yet, so no journal has been made beside it.
    if (sqlite3_db_readonly(db, "main") == 1)
        throw refuse(source, file,
                     QStringLiteral("La base de mémos « %1 » ne peut pas être modifiée (fichier en "
                                    "lecture seule, système de fichiers en lecture seule ou "
                                    "fichier d'un autre utilisateur) : elle n'est pas ouverte.")
                         .arg(file.name()));
}

// Locked before the first statement runs.
void SqliteProvider::lockDown() {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, engineLargestValue(policy.largestText));
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // Every statement is checked, while it is prepared and while it runs, and
    // stopped when it runs far longer than any of the program's own.
    access.install(db);
    sqlite3_progress_handler(db, stepsBetweenChecks, stopRunaway, &stepsLeft);
    for (const QString& index : policy.indexTables)
        rowChanges.indexTables << index.toLower().toUtf8();
    sqlite3_update_hook(db, countRowChange, &rowChanges);
    deferred = std::make_unique<DeferredTexts>(
        db, [this](const QString& table) { return policy.keyColumn(table); }, errors,
        [this] { allowSteps(); });
    allowSteps();
}

// Only reads until the file is known to be a sound store: switching the
// journal writes the header.
qint32 SqliteProvider::checkStore(const QString& source, const OpeningChecks& file, Check check,
                                  bool asClosed, Older older) {
    int code = SQLITE_OK;
    auto readFailure = [&]() {
        const int primary = code & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            return refuse(source, file, file.damaged());
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return refuse(source, file,
                          QStringLiteral("La base de mémos « %1 » est occupée par un autre "
                                         "programme : elle ne peut pas être ouverte.")
                              .arg(file.name()));
        return refuse(source, file, errors.describe(db, code));
    };
    const QString application = singleText(db, "PRAGMA application_id", &code);
    allowSteps();
    const QString version = code == SQLITE_OK ? singleText(db, "PRAGMA user_version", &code) : "";
    if (code != SQLITE_OK)
        throw readFailure();
    if (application != QString::number(policy.applicationId))
        throw refuse(source, file, file.notStore());
    bool number = false;
    const qint32 layout = version.toInt(&number);
    if (!number)
        throw refuse(source, file, file.notStore());
    if (const QString refusal = file.versionRefusal(layout); !refusal.isEmpty())
        throw refuse(source, file, refusal);
    allowSteps();
    // A file as the last clean close left it was checked when it was opened
    // before; it is read whole again once a day, beside the window, and
    // always before an upgrade rewrites it.
    everyPageChecked = !asClosed || check == Check::Full ||
                       (layout < policy.currentVersion && older == Older::Upgrade);
    if (everyPageChecked) {
        // The quick check reads every page but does not compare the indexes
        // with their tables, which a journal of another database leaves apart.
        const bool full = file.recovering() || check == Check::Full;
        const QString result =
            singleText(db, full ? "PRAGMA integrity_check" : "PRAGMA quick_check", &code);
        if (code != SQLITE_OK)
            throw readFailure();
        if (result != QStringLiteral("ok"))
            throw refuse(source, file, file.damaged());
    }
    allowSteps();
    if (!policy.hasSchema(db, layout))
        throw refuse(source, file, file.notStore());
    // A store runs its stored texts as it finds them: only those that the
    // program itself writes into a new store are run.
    allowSteps();
    if (!policy.hasQueries(db, layout))
        throw refuse(source, file, file.notStore());
    return layout;
}

// Durable commits: write-ahead journal, synced at every commit.
void SqliteProvider::makeDurable(const QString& source, const OpeningChecks& file) {
    allowSteps();
    int code = SQLITE_OK;
    const QString journal = singleText(db, "PRAGMA journal_mode = WAL", &code);
    if (code != SQLITE_OK)
        throw refuse(source, file, errors.describe(db, code));
    if (journal.compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0)
        throw refuse(source, file,
                     QStringLiteral("La base de mémos « %1 » ne peut pas être ouverte en écriture "
                                    "sûre (journal).")
                         .arg(file.name()));
    allowSteps();
    if (sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw refuse(source, file, errors.describe(db, sqlite3_extended_errcode(db)));
}

void SqliteProvider::bringUp(const QString& source, const OpeningChecks& file, qint32 layout) {
    const qint32 current = policy.currentVersion;
    QString reason;
    if (!policy.copyBeforeUpgrade(db, &reason))
        throw refuse(source, file,
                     QStringLiteral("La base de mémos « %1 » doit passer de la version %2 à la "
                                    "version %3, ce qui ne se fait qu'une fois sa copie du jour "
                                    "prise : %4. Elle n'est pas ouverte, et reste telle quelle.")
                         .arg(file.name())
                         .arg(layout)
                         .arg(current)
                         .arg(reason));
    access.phase = Authorizer::Phase::Upgrading;
    // The program's own steps, on a store of any size.
    stepsLeft = std::numeric_limits<qint64>::max();
    const bool upgraded = policy.upgrade(db, layout, &reason);
    access.phase = Authorizer::Phase::Opening;
    if (!upgraded)
        throw refuse(source, file,
                     QStringLiteral("La base de mémos « %1 » n'a pas pu passer de la version %2 à "
                                    "la version %3 (%4) : elle reste telle quelle et n'est pas "
                                    "ouverte.")
                         .arg(file.name())
                         .arg(layout)
                         .arg(current)
                         .arg(reason));
}

// A full-text table's triggers write it, which the engine allows only in a
// trusted schema: trusted once found to be the program's own, text for text,
// and still held by the authorizer to the functions and tables it allows.
void SqliteProvider::trustIndexes() {
    if (!policy.indexTables.isEmpty())
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
}

SqliteProvider::~SqliteProvider() {
    deferred.reset();
    sqlite3_close(db);
}

void SqliteProvider::close() {
    deferred.reset();
    // Written by this connection alone since its opening, and found sound.
    bool recorded = closeRecord && !damageFound->found();
    if (recorded) {
        access.phase = Authorizer::Phase::Opening;
        allowSteps();
        int code = SQLITE_OK;
        recorded = singleText(db, "PRAGMA data_version", &code) == othersCommitsAtOpening &&
                   code == SQLITE_OK;
    }
    if (!recorded)
        dropCloseRecord();
    const int closed = sqlite3_close(db);
    db = nullptr;
    if (closed == SQLITE_OK && recorded && !recordInPlace)
        keepCloseRecord();
}

QString SqliteProvider::storeVersion() {
    access.phase = Authorizer::Phase::Opening;
    allowSteps();
    int code = SQLITE_OK;
    const QString version = singleText(db, "PRAGMA data_version", &code);
    access.phase = Authorizer::Phase::Open;
    if (code != SQLITE_OK)
        return QString();
    return version + QLatin1Char('.') + QString::number(rowChanges.count);
}

bool SqliteProvider::onlyOwnChanges(const QString& earlier, const QString& later, qint64 changes) {
    // The engine's count of this connection's changes follows the version
    // that moves only with the other connections' commits.
    const qsizetype dotBefore = earlier.indexOf(QLatin1Char('.'));
    const qsizetype dotAfter = later.indexOf(QLatin1Char('.'));
    if (dotBefore < 0 || dotAfter < 0 || earlier.left(dotBefore) != later.left(dotAfter))
        return false;
    bool before = false;
    bool after = false;
    const qint64 ownBefore = earlier.mid(dotBefore + 1).toLongLong(&before);
    const qint64 ownAfter = later.mid(dotAfter + 1).toLongLong(&after);
    return before && after && ownAfter - ownBefore == changes;
}

void SqliteProvider::begin(const QString& source) {
    beforeWriting(source);
    endStrandedTransaction(source);
    allowSteps();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw providerError(source, errors.describe(db, sqlite3_extended_errcode(db)));
    transactionBegun = true;
}

void SqliteProvider::endStrandedTransaction(const QString& source) {
    if (transactionBegun || sqlite3_get_autocommit(db))
        return;
    allowSteps();
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    throw providerError(source,
                        QStringLiteral("Une transaction de la base de mémos n'a pas pu être "
                                       "annulée, et rien de plus ne peut y être écrit sans "
                                       "risque de le perdre avec elle ; relancez le programme (%1)")
                            .arg(errors.describe(db, sqlite3_extended_errcode(db))));
}

void SqliteProvider::commit(const QString& source) {
    transactionBegun = false;
    allowSteps();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const QString description = errors.describe(db, sqlite3_extended_errcode(db));
    // A failed commit (a full disk) leaves the transaction open.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw providerError(source, description);
}

void SqliteProvider::rollback(const QString& source) {
    transactionBegun = false;
    // Some failures (a full disk, an I/O error) make the store undo the whole
    // transaction by itself.
    if (sqlite3_get_autocommit(db))
        return;
    allowSteps();
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw providerError(source, errors.describe(db, sqlite3_extended_errcode(db)));
}

QString SqliteProvider::storedQuery(const QString& name, const QString& source) {
    const QByteArray lookup = policy.storedQueryLookup.toUtf8();
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(db, lookup.constData(), -1, &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK)
        throw providerError(source, errors.describe(db, code));
    const QByteArray nameBytes = name.toUtf8();
    sqlite3_bind_text(statement.get(), 1, nameBytes.constData(), nameBytes.size(),
                      SQLITE_TRANSIENT);
    allowSteps();
    code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW && sqlite3_column_type(statement.get(), 0) == SQLITE_TEXT)
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        throw providerError(source, errors.describe(db, code));
    throw providerError(
        source,
        QStringLiteral("La requête « %1 » est introuvable dans la base de mémos.").arg(name));
}

std::shared_ptr<Recordset> SqliteProvider::execute(const QString& sql,
                                                   const vb::VariantArray* parameters,
                                                   qint32* recordsAffected, const QString& source) {
    const vb::VariantArray values = parameters ? *parameters : vb::VariantArray();
    if (sql.trimmed().compare(identityText, Qt::CaseInsensitive) == 0)
        return answer(identity(values, source), -1, recordsAffected);
    endStrandedTransaction(source);

    Statement statement = prepare(sql, source);
    bind(statement.get(), values, source);

    // The same query on the same store gives the same records: the result
    // still held is shared rather than read again.
    const bool reading = sqlite3_stmt_readonly(statement.get()) && sqlite3_get_autocommit(db) &&
                         sqlite3_column_count(statement.get()) > 0;
    const QString version = reading ? storeVersion() : QString();
    if (reading) {
        if (std::shared_ptr<RecordData> held = heldResult(sql, values, version))
            return answer(std::move(held), -1, recordsAffected);
    }

    const bool ownTransaction = beginOwnTransaction(statement.get(), source);
    const DeferredTexts::Plan plan = deferred->plan(statement.get());
    std::shared_ptr<RecordData> data = readRows(statement, plan, ownTransaction, source);
    const qint32 changed = data ? -1 : static_cast<qint32>(sqlite3_changes(db));
    statement.reset();
    if (ownTransaction)
        commitOwnTransaction(source);

    if (data) {
        data->finish();
        if (data->hasDeferred())
            deferred->track(data, plan);
        if (reading)
            lastResult = {sql, values, version, data};
    }
    return answer(std::move(data), changed, recordsAffected);
}

std::shared_ptr<RecordData> SqliteProvider::identity(const vb::VariantArray& values,
                                                     const QString& source) const {
    if (!values.isEmpty())
        throw vb::Error(adErrParameters, source,
                        QStringLiteral("Cette commande ne prend aucun paramètre."));
    auto data = std::make_shared<RecordData>();
    data->names << QStringLiteral("@@identity");
    data->appendNumber(sqlite3_last_insert_rowid(db));
    return data;
}

SqliteProvider::Statement SqliteProvider::prepare(const QString& sql, const QString& source) const {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v3(db, text.constData(), text.size(), 0, &raw, &tail);
    Statement statement(raw);
    if (code != SQLITE_OK)
        throw providerError(source, errors.describe(db, sqlite3_extended_errcode(db)));
    if (!statement)
        throw providerError(source, QStringLiteral("La commande ne contient aucune instruction."));
    if (!onlySeparators(tail))
        throw providerError(source,
                            QStringLiteral("Une commande ne peut contenir qu'une seule instruction "
                                           "SQL."));
    return statement;
}

void SqliteProvider::bind(sqlite3_stmt* statement, const vb::VariantArray& values,
                          const QString& source) const {
    const int expected = sqlite3_bind_parameter_count(statement);
    if (values.size() != expected)
        throw vb::Error(adErrParameters, source,
                        QStringLiteral("La commande attend %1 paramètre(s) et en a reçu %2.")
                            .arg(expected)
                            .arg(values.size()));
    for (int index = 0; index < expected; ++index) {
        const vb::Variant& value = values.at(index);
        int code = SQLITE_OK;
        switch (value.type()) {
        case vb::VarType::Integer:
            code = sqlite3_bind_int(statement, index + 1, value.asInteger());
            break;
        case vb::VarType::Long:
            code = sqlite3_bind_int(statement, index + 1, value.asLong());
            break;
        case vb::VarType::String: {
            const QByteArray text = value.asString().toUtf8();
            if (text.size() > policy.largestText)
                throw providerError(source, errors.tooLongToWrite(text.size()));
            code = sqlite3_bind_text(statement, index + 1, text.constData(), text.size(),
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
            throw providerError(source, errors.describe(db, code));
    }
}

std::shared_ptr<RecordData> SqliteProvider::heldResult(const QString& sql,
                                                       const vb::VariantArray& values,
                                                       const QString& version) const {
    if (version.isEmpty() || version != lastResult.version || sql != lastResult.sql ||
        values != lastResult.parameters)
        return nullptr;
    return lastResult.data.lock();
}

// Each write is one transaction, taken for writing at once so that a busy
// store is seen before anything changes, and undone whole when it fails;
// inside a transaction the connection has begun, it belongs to that one.
bool SqliteProvider::beginOwnTransaction(sqlite3_stmt* statement, const QString& source) {
    if (!sqlite3_stmt_readonly(statement))
        beforeWriting(source);
    if (sqlite3_stmt_readonly(statement) || !sqlite3_get_autocommit(db))
        return false;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw providerError(source, errors.describe(db, sqlite3_extended_errcode(db)));
    return true;
}

void SqliteProvider::commitOwnTransaction(const QString& source) {
    allowSteps();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw failure(sqlite3_extended_errcode(db), true, source);
}

void SqliteProvider::undo(bool ownTransaction) {
    if (ownTransaction && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

vb::Error SqliteProvider::failure(int code, bool ownTransaction, const QString& source) {
    // Described before the undoing replaces the engine's message.
    const QString description = errors.describe(db, code);
    undo(ownTransaction);
    return providerError(source, description);
}

std::shared_ptr<RecordData> SqliteProvider::readRows(Statement& statement,
                                                     const DeferredTexts::Plan& plan,
                                                     bool ownTransaction, const QString& source) {
    sqlite3_stmt* row = statement.get();
    const int columns = sqlite3_column_count(row);
    std::shared_ptr<RecordData> data;
    QList<bool> dates;
    if (columns > 0) {
        data = std::make_shared<RecordData>();
        for (int column = 0; column < columns; ++column) {
            data->names << QString::fromUtf8(sqlite3_column_name(row, column));
            dates << isDateColumn(row, column);
        }
    }
    auto abandon = [&](const QString& description) {
        statement.reset();
        undo(ownTransaction);
        return providerError(source, description);
    };
    allowSteps();
    int code;
    while ((code = sqlite3_step(row)) == SQLITE_ROW) {
        if (!data)
            continue;
        if (data->rowCount() >= largestResult)
            throw abandon(QStringLiteral("Instruction arrêtée : son résultat dépasse %1 "
                                         "enregistrements, bien plus que la base de mémos n'en "
                                         "contient.")
                              .arg(EngineErrors::number(largestResult)));
        for (int column = 0; column < columns; ++column) {
            if (!appendValue(row, column, plan.keyColumns.at(column), dates.at(column), *data)) {
                const int size = sqlite3_column_bytes(row, column);
                throw abandon(errors.tooLongToShow(data->names.at(column), size));
            }
        }
    }
    if (code != SQLITE_DONE)
        throw failure(sqlite3_extended_errcode(db), ownTransaction, source);
    return data;
}

bool SqliteProvider::appendValue(sqlite3_stmt* row, int column, int keyColumn, bool date,
                                 RecordData& data) const {
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
        data.appendNull();
        return true;
    case SQLITE_INTEGER:
        data.appendNumber(sqlite3_column_int64(row, column));
        return true;
    case SQLITE_FLOAT:
        data.appendDouble(sqlite3_column_double(row, column));
        return true;
    default:
        break;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const int size = sqlite3_column_bytes(row, column);
    if (size > policy.largestText)
        return false;
    // A long text of a record whose key the result holds stays in the store.
    if (size > DeferredTexts::shortestDeferred && keyColumn >= 0 &&
        sqlite3_column_type(row, keyColumn) == SQLITE_INTEGER)
        data.appendDeferred(sqlite3_column_int64(row, keyColumn), date);
    else
        data.appendText(text, size, date);
    return true;
}

} // namespace ado
