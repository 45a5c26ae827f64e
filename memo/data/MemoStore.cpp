/*
 * Creates, recognises and upgrades memo stores, and offers these operations to the SQLite provider
 * as a policy. The layout comes from the steps listed in StoreVersions: the same steps fill a new
 * file, build the in-memory reference that a store's schema is compared with, and carry an older
 * store forward. An upgrade puts its own result through hasStoreSchema() and hasStoreQueries()
 * before it commits. A new store is built under a temporary name, synced, and then given its final
 * name without replacing a file.
 */
#include "data/MemoStore.h"

#include "data/StoreBackup.h"
#include "data/StoreCloseRecord.h"
#include "data/StoreVersions.h"
#include "runtime/Error.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MemoStore {

namespace {

// Returns false in every case, so that a caller can set the reason and leave in one statement;
// `error` may be null.
bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// The reason of a failure stays on the connection, so engineText() has to be called before
// anything else is run there.
bool exec(sqlite3* db, const QString& sql) {
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// type, name, table and SQL text of every schema object, in a fixed order;
// the statistics tables that the engine makes when an outside tool analyses
// the file only guide the planner. Named exactly: any other object counts.
QStringList schemaRows(sqlite3* db) {
    QStringList rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema "
            "WHERE NOT (type = 'table' AND name IN ('sqlite_stat1', 'sqlite_stat4')) "
            "ORDER BY type, name",
            -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        // Stands for a schema that could not be read. A real row holds three separators, so this
        // never equals the rows of a schema that was read.
        return {QStringLiteral("?")};
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < 4; ++column)
            row << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        // The separator keeps the columns apart: "ab" then "c" does not read the same as "a" then
        // "bc".
        rows << row.join(QChar(0x1f));
    }
    sqlite3_finalize(statement);
    // An end other than SQLITE_DONE means that the rows are incomplete, and a partial list must
    // not be compared.
    if (rc != SQLITE_DONE)
        return {QStringLiteral("?")};
    return rows;
}

// What the engine reported, in French, its own words after.
QString engineText(sqlite3* db) {
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_FULL)
        return QStringLiteral("disque plein");
    return QStringLiteral("erreur de la base de données (%1)")
        .arg(QString::fromUtf8(sqlite3_errmsg(db)));
}

// Gives the store the named queries of the current version, and no other.
bool writeQueries(sqlite3* db) {
    // Deleting and inserting are not atomic by themselves: build() and upgrade() both call this
    // inside a transaction they have begun.
    if (!exec(db, QStringLiteral("DELETE FROM Requetes")))
        return false;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT INTO Requetes (NomRequete, TexteSql) VALUES (?1, ?2)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    if (ok) {
        for (const auto& [name, sql] : storedQueries()) {
            const QByteArray nameBytes = name.toUtf8();
            const QByteArray sqlBytes = sql.toUtf8();
            // SQLITE_TRANSIENT makes the engine take its own copy, as the byte arrays last for one
            // turn of the loop.
            sqlite3_bind_text(insert, 1, nameBytes.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, sqlBytes.constData(), -1, SQLITE_TRANSIENT);
            // After a failure `ok` stays false and no further row is inserted.
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    return ok;
}

// The first column of the first row of `sql`, or an empty text.
QString single(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return value;
}

// Used on the temporary file of a failed creation. The engine may have left a rollback journal,
// from before the switch to WAL, or the two WAL files; those that are not there are simply passed
// over.
void removeWithCompanions(const QByteArray& path) {
    ::unlink(path.constData());
    ::unlink((path + "-wal").constData());
    ::unlink((path + "-shm").constData());
    ::unlink((path + "-journal").constData());
}

// Fills the new file at `path`; false with the store's message otherwise.
bool build(const QByteArray& path, QString* detail) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the file has to exist: createEmpty() has made it, with its
    // owner-only mode.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *detail = engineText(db);
        sqlite3_close(db);
        return false;
    }
    bool ok = exec(db, QStringLiteral("PRAGMA application_id = %1").arg(applicationId)) &&
              exec(db, QStringLiteral("PRAGMA user_version = %1").arg(currentVersion())) &&
              exec(db, QStringLiteral("PRAGMA journal_mode = WAL")) &&
              exec(db, QStringLiteral("PRAGMA synchronous = FULL")) &&
              exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    for (const QString& statement : schemaStatements())
        ok = ok && exec(db, statement);
    ok = ok && writeQueries(db);
    ok = ok && exec(db, QStringLiteral("COMMIT"));
    // The message has to be read while the connection is still open. Closing then rolls back a
    // transaction left unfinished.
    if (!ok)
        *detail = engineText(db);
    // Closing checkpoints the journal into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK && ok) {
        *detail = QStringLiteral("fermeture impossible");
        ok = false;
    }
    return ok;
}

} // namespace

qint32 currentVersion() {
    return StoreVersions::newest().number;
}

// For version 2 out of 1, 2 and 3, this gives the steps of 1 and then those of 2. The order is
// that of StoreVersions::all(), which has to list older versions first, since later steps build on
// earlier ones.
QStringList schemaStatements(qint32 version) {
    if (version == 0)
        version = currentVersion();
    QStringList statements;
    for (const StoreVersion& known : StoreVersions::all())
        if (known.number <= version)
            statements << known.steps;
    return statements;
}

QList<QPair<QString, QString>> storedQueries() {
    return StoreVersions::newest().queries;
}

// The limits, table lists and key columns are those of the newest version, because an older store
// is upgraded to it. The checks and the upgrade are passed as functions for the provider to call.
ado::StorePolicy policy() {
    const StoreVersion& newest = StoreVersions::newest();
    ado::StorePolicy rules;
    rules.applicationId = applicationId;
    rules.currentVersion = newest.number;
    rules.knowsVersion = [](qint32 version) { return StoreVersions::find(version) != nullptr; };
    rules.hasSchema = hasStoreSchema;
    rules.hasQueries = hasStoreQueries;
    rules.copyBeforeUpgrade = copyBeforeUpgrade;
    rules.upgrade = upgrade;
    rules.closeRecord = [](const QString& path) -> std::unique_ptr<ado::CloseRecord> {
        return std::make_unique<StoreCloseRecord>(path);
    };
    rules.largestText = largestText;
    rules.readableTables = newest.readableTables;
    rules.writableTables = newest.writableTables;
    rules.keyColumns = newest.keyColumns;
    // The bound name selects one of the texts that hasStoreQueries() compares with the known ones.
    rules.storedQueryLookup = QStringLiteral("SELECT TexteSql FROM Requetes WHERE NomRequete = ?1");
    return rules;
}

// Runs the version's steps in an empty in-memory database and compares the schema rows of both.
// The SQL text counts too, so a table with the same columns but another wording is refused. New
// and upgraded stores go through the same steps, and so end up with the same text.
bool hasStoreSchema(sqlite3* db, qint32 version) {
    sqlite3* reference = nullptr;
    if (sqlite3_open_v2(":memory:", &reference, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(reference);
        return false;
    }
    bool ok = true;
    for (const QString& statement : schemaStatements(version))
        ok = ok && exec(reference, statement);
    ok = ok && schemaRows(reference) == schemaRows(db);
    sqlite3_close(reference);
    return ok;
}

bool hasStoreQueries(sqlite3* db, qint32 version) {
    const StoreVersion* known = StoreVersions::find(version);
    if (!known)
        return false;
    QList<QPair<QByteArray, QByteArray>> expected;
    for (const auto& [name, sql] : known->queries)
        expected.append({name.toUtf8(), sql.toUtf8()});
    // The SELECT below promises no order, so both lists are sorted before they are compared. A
    // name stored twice makes the lists differ in length.
    std::sort(expected.begin(), expected.end());

    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT NomRequete, TexteSql FROM Requetes", -1, &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    QList<QPair<QByteArray, QByteArray>> found;
    int rc;
    bool texts = true;
    // Reading stops one row past the expected number: with 10 queries expected, an eleventh row is
    // enough to refuse the store, however many follow.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW && found.size() <= expected.size()) {
        // The type is asked for before the text is fetched, since fetching may convert the value.
        // A blob or a number with the same bytes does not pass.
        texts = texts && sqlite3_column_type(statement, 0) == SQLITE_TEXT &&
                sqlite3_column_type(statement, 1) == SQLITE_TEXT;
        auto column = [statement](int index) {
            // The length comes from the engine, so a text with a zero byte inside is compared
            // whole and not cut there.
            return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, index)),
                              sqlite3_column_bytes(statement, index));
        };
        found.append({column(0), column(1)});
    }
    sqlite3_finalize(statement);
    // SQLITE_ROW is accepted here because the loop may have stopped at the extra row; the
    // comparison below then fails on the sizes.
    if (!texts || (rc != SQLITE_DONE && rc != SQLITE_ROW))
        return false;
    std::sort(found.begin(), found.end());
    return found == expected;
}

bool upgrade(sqlite3* db, qint32 from, QString* error) {
    const qint32 to = currentVersion();
    // Takes the write lock at once, so no other program can change the store between the version
    // check below and the commit.
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE")))
        return fail(error, engineText(db));
    // Callers pass engineText() as an argument, so the failing step's message is read before the
    // rollback can replace it. On some errors, such as a full disk, the engine may already have
    // rolled back: autocommit is then on again and there is nothing to undo.
    auto undo = [db, error](const QString& reason) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(error, reason);
    };
    // Another program may have brought it up meanwhile.
    if (single(db, "PRAGMA user_version") != QString::number(from))
        return undo(QStringLiteral("la base a été changée par un autre programme pendant son "
                                   "ouverture"));
    // From version 1 to 3, the steps of 2 run first, then those of 3.
    for (const StoreVersion& version : StoreVersions::all()) {
        if (version.number <= from)
            continue;
        for (const QString& step : version.steps)
            if (!exec(db, step))
                return undo(engineText(db));
    }
    // The version number lies in the file's header and belongs to the transaction, so a rollback
    // restores it with the tables.
    if (!writeQueries(db) || !exec(db, QStringLiteral("PRAGMA user_version = %1").arg(to)))
        return undo(engineText(db));
    // What the steps made is checked as any store of the version is at its
    // opening, before anything of it is kept.
    if (!hasStoreSchema(db, to) || !hasStoreQueries(db, to))
        return undo(
            QStringLiteral("les tables obtenues ne sont pas celles de la version %1").arg(to));
    // A text here is the table name of the first row found whose parent row is missing.
    if (!single(db, "PRAGMA foreign_key_check").isEmpty())
        return undo(QStringLiteral("des mémos ne se rattachent plus à aucun thème"));
    // A failed COMMIT can leave the transaction open, so it goes through undo() as well.
    if (!exec(db, QStringLiteral("COMMIT")))
        return undo(engineText(db));
    return true;
}

bool copyBeforeUpgrade(sqlite3* db, QString* error) {
    // StoreBackup picks the name: the day's copy if there is none yet, otherwise one marked with
    // the date and time.
    return StoreBackup().makeCopyBeforeUpgrade(db, QDateTime::currentDateTime(), error);
}

bool createEmpty(const QString& path, QString* error) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat existing;
    // lstat() does not follow links, so even a link that leads nowhere counts as an existing file.
    if (::lstat(target.constData(), &existing) == 0)
        return fail(
            error,
            QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé.").arg(path));

    // The engine finds a journal by the store's name and could take an old one for that of the new
    // file.
    if (::lstat((target + "-wal").constData(), &existing) == 0)
        return fail(error, QStringLiteral("Le journal « %1-wal » d'une ancienne base se trouve à "
                                          "côté : la base de mémos n'est pas créée.")
                               .arg(path));

    const auto cannot = [&](const QString& reason) {
        return fail(
            error,
            QStringLiteral("Impossible de créer la base de mémos « %1 » : %2.").arg(path, reason));
    };
    // A new file that cannot be made in its folder: the folder is what is missing.
    const auto systemReason = [](int number) {
        return number == ENOENT || number == ENOTDIR ? QStringLiteral("dossier introuvable")
                                                     : vb::systemErrorText(number);
    };
    // Declared before `file`, which works through this descriptor, so that it is closed after
    // `file` is destroyed.
    const vb::FileDescriptor folder = vb::PrivateFile::openFolder(info.absolutePath());
    if (!folder.isOpen())
        return cannot(systemReason(errno));
    // Built under a temporary name, so that the store never exists half made;
    // closed before the engine opens it, which would otherwise lose its locks.
    vb::PrivateFile file(folder.get(), QFile::encodeName(info.fileName()));
    if (!file.create() || !file.close())
        return cannot(systemReason(file.failure()->error));
    // The engine opens a file by path, not by descriptor, so the full temporary path is put
    // together here.
    const QByteArray temporary =
        QFile::encodeName(info.absolutePath()) + '/' + file.temporaryName();

    QString detail;
    if (!build(temporary, &detail)) {
        removeWithCompanions(temporary);
        return cannot(detail);
    }
    // Synced first, so that the final name never stands for contents that have not reached the
    // disk.
    if (file.sync() && file.place(vb::PrivateFile::Placing::withoutReplacing))
        return true;
    const vb::PrivateFile::Failure failure = *file.failure();
    // The store already has its final name and is complete, so it is kept, and the message warns
    // that it may not survive a crash.
    if (file.placed())
        return fail(error, QStringLiteral("La base de mémos « %1 » a été créée, mais %2 ; elle "
                                          "pourrait être perdue en cas de panne.")
                               .arg(path, failure.description()));
    removeWithCompanions(temporary);
    // The name was free at the start, but another program has taken it since; its file is left as
    // it is.
    if (failure.step == vb::PrivateFile::Step::rename && failure.error == EEXIST)
        return fail(
            error,
            QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé.").arg(path));
    return cannot(systemReason(failure.error));
}

} // namespace MemoStore

// The stores that the program's connections open are memo stores.
ado::StorePolicy ado::applicationPolicy() {
    // Defines, for the provider's side, the policy of this program, which keeps the memo layout
    // out of the `ado` declarations.
    return MemoStore::policy();
}
