#include "data/MemoStore.h"

#include <QByteArray>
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

// The smallest positive identifier not yet used in `table`: identifiers stay
// within 16 bits as long as fewer than 32767 rows exist.
QString smallestFreeId(const QString& table, const QString& key) {
    return QStringLiteral("(SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = 1) THEN 1 "
                          "ELSE (SELECT min(t.%2) + 1 FROM %1 AS t WHERE NOT EXISTS "
                          "(SELECT 1 FROM %1 AS u WHERE u.%2 = t.%2 + 1)) END)")
        .arg(table, key);
}

// The next value of the ordering column of `table`: rows list in the order in
// which they were created (or, for memos, moved into their theme).
QString nextRank(const QString& table) {
    return QStringLiteral("(SELECT coalesce(max(Rang), 0) + 1 FROM %1)").arg(table);
}

const QString now = QStringLiteral("datetime('now')");

QString errnoText(int number) {
    switch (number) {
    case EACCES:
    case EPERM:
        return QStringLiteral("accès refusé");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("dossier introuvable");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("disque plein");
    case EROFS:
        return QStringLiteral("système de fichiers en lecture seule");
    default:
        return QStringLiteral("erreur du système (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(number)));
    }
}

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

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
        return {QStringLiteral("?")};
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < 4; ++column)
            row << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        rows << row.join(QChar(0x1f));
    }
    sqlite3_finalize(statement);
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

void removeWithCompanions(const QByteArray& path) {
    ::unlink(path.constData());
    ::unlink((path + "-wal").constData());
    ::unlink((path + "-shm").constData());
    ::unlink((path + "-journal").constData());
}

// Fills the new file at `path`; false with the store's message otherwise.
bool build(const QByteArray& path, QString* detail) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *detail = engineText(db);
        sqlite3_close(db);
        return false;
    }
    bool ok = exec(db, QStringLiteral("PRAGMA application_id = %1").arg(applicationId)) &&
              exec(db, QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion)) &&
              exec(db, QStringLiteral("PRAGMA journal_mode = WAL")) &&
              exec(db, QStringLiteral("PRAGMA synchronous = FULL")) &&
              exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    for (const QString& statement : schemaStatements())
        ok = ok && exec(db, statement);
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Requetes (NomRequete, TexteSql) VALUES (?1, ?2)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    if (ok) {
        for (const auto& [name, sql] : storedQueries()) {
            const QByteArray nameBytes = name.toUtf8();
            const QByteArray sqlBytes = sql.toUtf8();
            sqlite3_bind_text(insert, 1, nameBytes.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, sqlBytes.constData(), -1, SQLITE_TRANSIENT);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    ok = ok && exec(db, QStringLiteral("COMMIT"));
    if (!ok)
        *detail = engineText(db);
    // Closing checkpoints the journal into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK && ok) {
        *detail = QStringLiteral("fermeture impossible");
        ok = false;
    }
    return ok;
}

// Gives the finished file its name, failing rather than replacing a file that
// appeared meanwhile.
int placeWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

QStringList schemaStatements() {
    return {
        QStringLiteral("CREATE TABLE Themes (\n"
                       "    IdTheme INTEGER PRIMARY KEY CHECK (IdTheme BETWEEN 1 AND 32767),\n"
                       "    NomTheme TEXT NOT NULL,\n"
                       "    Rang INTEGER NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE TABLE Memos (\n"
                       "    IdMemo INTEGER PRIMARY KEY CHECK (IdMemo BETWEEN 1 AND 32767),\n"
                       "    IdTheme INTEGER NOT NULL REFERENCES Themes (IdTheme),\n"
                       "    NomMemo TEXT NOT NULL,\n"
                       "    Memo TEXT NOT NULL,\n"
                       "    DateCrMemo DATETIME NOT NULL,\n"
                       "    DateLastMMemo DATETIME NOT NULL,\n"
                       "    Rang INTEGER NOT NULL\n"
                       ")"),
        QStringLiteral("CREATE INDEX MemosParTheme ON Memos (IdTheme, Rang)"),
        QStringLiteral("CREATE TABLE Requetes (\n"
                       "    NomRequete TEXT PRIMARY KEY COLLATE NOCASE,\n"
                       "    TexteSql TEXT NOT NULL\n"
                       ")"),
    };
}

QList<QPair<QString, QString>> storedQueries() {
    return {
        {QStringLiteral("sp_Theme_GetAll"),
         QStringLiteral("SELECT IdTheme, NomTheme FROM Themes ORDER BY Rang, IdTheme")},
        {QStringLiteral("sp_Theme_Insert"),
         QStringLiteral("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (%1, ?1, %2)")
             .arg(smallestFreeId(QStringLiteral("Themes"), QStringLiteral("IdTheme")),
                  nextRank(QStringLiteral("Themes")))},
        {QStringLiteral("sp_Theme_Rename"),
         QStringLiteral("UPDATE Themes SET NomTheme = ?1 WHERE IdTheme = ?2")},
        {QStringLiteral("sp_Theme_DeleteMemos"),
         QStringLiteral("DELETE FROM Memos WHERE IdTheme = ?1")},
        // Refused by the foreign key while the theme still has memos.
        {QStringLiteral("sp_Theme_Delete"),
         QStringLiteral("DELETE FROM Themes WHERE IdTheme = ?1")},
        {QStringLiteral("sp_memo_getall"),
         QStringLiteral("SELECT IdMemo, NomMemo, Memo, DateCrMemo, DateLastMMemo FROM Memos "
                        "WHERE IdTheme = ?1 ORDER BY Rang, IdMemo")},
        {QStringLiteral("sp_Memo_Insert"),
         QStringLiteral("INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, "
                        "DateLastMMemo, Rang) VALUES (%1, ?1, ?2, ?3, %2, %2, %3)")
             .arg(smallestFreeId(QStringLiteral("Memos"), QStringLiteral("IdMemo")), now,
                  nextRank(QStringLiteral("Memos")))},
        {QStringLiteral("sp_Memo_Rename"),
         QStringLiteral("UPDATE Memos SET NomMemo = ?1, DateLastMMemo = %1 WHERE IdMemo = ?2")
             .arg(now)},
        {QStringLiteral("sp_Memo_Delete"), QStringLiteral("DELETE FROM Memos WHERE IdMemo = ?1")},
        {QStringLiteral("sp_Memo_Upd_Contenu"),
         QStringLiteral("UPDATE Memos SET Memo = ?1, DateLastMMemo = %1 WHERE IdMemo = ?2")
             .arg(now)},
        // A memo moved into a theme comes last there, as a memo just added would;
        // "moving" it into its own theme changes nothing.
        {QStringLiteral("sp_Memo_ChangeTheme"),
         QStringLiteral("UPDATE Memos SET IdTheme = ?1, DateLastMMemo = %1, Rang = %2 "
                        "WHERE IdMemo = ?2 AND IdTheme <> ?1")
             .arg(now, nextRank(QStringLiteral("Memos")))},
    };
}

QStringList readableTables() {
    return {QStringLiteral("Themes"), QStringLiteral("Memos"), QStringLiteral("Requetes")};
}

QStringList writableTables() {
    return {QStringLiteral("Themes"), QStringLiteral("Memos")};
}

QString keyColumn(const QString& table) {
    if (table.compare(QStringLiteral("Themes"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("IdTheme");
    if (table.compare(QStringLiteral("Memos"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("IdMemo");
    return QString();
}

QString storedQueryLookup() {
    return QStringLiteral("SELECT TexteSql FROM Requetes WHERE NomRequete = ?1");
}

bool hasStoreSchema(sqlite3* db) {
    sqlite3* reference = nullptr;
    if (sqlite3_open_v2(":memory:", &reference, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(reference);
        return false;
    }
    bool ok = true;
    for (const QString& statement : schemaStatements())
        ok = ok && exec(reference, statement);
    ok = ok && schemaRows(reference) == schemaRows(db);
    sqlite3_close(reference);
    return ok;
}

bool hasStoreQueries(sqlite3* db) {
    QList<QPair<QByteArray, QByteArray>> expected;
    for (const auto& [name, sql] : storedQueries())
        expected.append({name.toUtf8(), sql.toUtf8()});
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
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW && found.size() <= expected.size()) {
        texts = texts && sqlite3_column_type(statement, 0) == SQLITE_TEXT &&
                sqlite3_column_type(statement, 1) == SQLITE_TEXT;
        auto column = [statement](int index) {
            return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, index)),
                              sqlite3_column_bytes(statement, index));
        };
        found.append({column(0), column(1)});
    }
    sqlite3_finalize(statement);
    if (!texts || (rc != SQLITE_DONE && rc != SQLITE_ROW))
        return false;
    std::sort(found.begin(), found.end());
    return found == expected;
}

bool createEmpty(const QString& path, QString* error) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat existing;
    if (::lstat(target.constData(), &existing) == 0)
        return fail(
            error,
            QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé.").arg(path));

    if (::lstat((target + "-wal").constData(), &existing) == 0)
        return fail(error, QStringLiteral("Le journal « %1-wal » d'une ancienne base se trouve à "
                                          "côté : la base de mémos n'est pas créée.")
                               .arg(path));

    // Built under a temporary name, so that the store never exists half made.
    QByteArray temporary = QFile::encodeName(info.absolutePath()) + "/.Memo.mdb.XXXXXX";
    const int descriptor = ::mkstemp(temporary.data()); // mode 0600
    if (descriptor < 0) {
        const int number = errno;
        return fail(error, QStringLiteral("Impossible de créer la base de mémos « %1 » : %2.")
                               .arg(path, errnoText(number)));
    }
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);

    QString detail;
    if (!build(temporary, &detail)) {
        removeWithCompanions(temporary);
        return fail(
            error,
            QStringLiteral("Impossible de créer la base de mémos « %1 » : %2.").arg(path, detail));
    }
    if (const int number = placeWithoutReplacing(temporary, target); number != 0) {
        removeWithCompanions(temporary);
        if (number == EEXIST)
            return fail(
                error,
                QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé.").arg(path));
        return fail(error, QStringLiteral("Impossible de créer la base de mémos « %1 » : %2.")
                               .arg(path, errnoText(number)));
    }
    // Make the new name itself durable.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace MemoStore
