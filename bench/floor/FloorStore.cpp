/*
 * Opens an SQLite memo store, prepares its statements and runs them for the lists, the content and
 * the search. The constructor must finish before any other call, since the methods share its
 * connection and statements. Each reading binds, steps and copies its rows out under a Reset
 * guard, which leaves the statement ready for the next call. SQLite errors become exceptions
 * carrying the connection's last message, so that message has to be read before another call
 * replaces it.
 */
#include "FloorStore.h"

#include <QFile>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Copies the column, so the string stays valid after the next step or reset. A NULL column gives
// an empty string.
QString text(sqlite3_stmt* statement, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Resets the statement however the reading ends, so that it holds no lock.
class Reset {
public:
    explicit Reset(sqlite3_stmt* statement) : statement(statement) {}
    ~Reset() {
        sqlite3_reset(statement);
        // A reset keeps the bindings. Clearing them drops the pointers bound with SQLITE_STATIC
        // before the caller's bytes are freed, as long as the guard is declared after those bytes.
        sqlite3_clear_bindings(statement);
    }
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;

private:
    sqlite3_stmt* statement;
};

} // namespace

FloorStore::FloorStore(const QString& path) {
    if (!QFile::exists(path))
        throw std::runtime_error(
            QStringLiteral("la base « %1 » n'existe pas").arg(path).toUtf8().toStdString());
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails: it holds the message, so
        // it is read first, and it must still be closed.
        const QString detail = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error(QStringLiteral("impossible d'ouvrir la base « %1 » (%2)")
                                     .arg(path, detail)
                                     .toUtf8()
                                     .toStdString());
    }
    try {
        sqlite3_stmt* journal = prepare("PRAGMA journal_mode = WAL");
        const bool wal = sqlite3_step(journal) == SQLITE_ROW &&
                         text(journal, 0).compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0;
        sqlite3_finalize(journal);
        if (!wal)
            fail(QStringLiteral("journal"));
        // In WAL mode, FULL syncs the log at each commit, where NORMAL could lose the latest
        // commits on a power cut.
        execute("PRAGMA synchronous = FULL");
        themeList = prepare("SELECT IdTheme, NomTheme FROM Themes ORDER BY Rang, IdTheme");
        titleList = prepare("SELECT IdMemo, NomMemo FROM Memos WHERE IdTheme = ?1 "
                            "ORDER BY Rang, IdMemo");
        fullList = prepare("SELECT IdMemo, NomMemo, Memo, DateCrMemo, DateLastMMemo FROM Memos "
                           "WHERE IdTheme = ?1 ORDER BY Rang, IdMemo");
        oneMemo = prepare("SELECT Memo, DateCrMemo, DateLastMMemo FROM Memos WHERE IdMemo = ?1");
        contentUpdate = prepare(
            "UPDATE Memos SET Memo = ?1, DateLastMMemo = datetime('now') WHERE IdMemo = ?2");
        // memo's search statement, text for text.
        const QByteArray arm = QByteArrayLiteral(
            "SELECT * FROM (SELECT m.NomMemo, t.NomTheme, "
            "CASE WHEN length(m.Memo) <= 4096 THEN snippet(RechercheMemos, 1, '', '', '…', 12) "
            "ELSE substr(m.Memo, 1, 80) || '…' END AS Extrait "
            "FROM RechercheMemos JOIN Memos AS m ON m.IdMemo = RechercheMemos.rowid "
            "JOIN Themes AS t ON t.IdTheme = m.IdTheme "
            "WHERE RechercheMemos MATCH %1 ORDER BY RechercheMemos.rowid LIMIT ?2)");
        // The first arm finds the memos whose title holds all the words, the second the other
        // matches, so no memo comes twice. For "pain"* the two expressions are {NomMemo} :
        // ("pain"*) and ("pain"*) NOT {NomMemo} : ("pain"*). The numbered parameters are shared by
        // both arms and bound once; ?2 limits each arm and then the whole.
        const QByteArray sql =
            QByteArray(arm).replace("%1", "'{NomMemo} : (' || ?1 || ')'") + " UNION ALL " +
            QByteArray(arm).replace("%1", "'(' || ?1 || ') NOT {NomMemo} : (' || ?1 || ')'") +
            " LIMIT ?2";
        found = prepare(sql.constData());
        foundCount = prepare("SELECT count(*) FROM RechercheMemos WHERE RechercheMemos MATCH ?1");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was already
        // prepared and opened is released here.
        close();
        throw;
    }
}

FloorStore::~FloorStore() {
    close();
}

void FloorStore::close() {
    for (sqlite3_stmt** statement :
         {&themeList, &titleList, &fullList, &oneMemo, &contentUpdate, &found, &foundCount}) {
        // Statements go before the connection, because sqlite3_close refuses to close while one
        // remains. Finalizing a null pointer does nothing, so this also serves a constructor that
        // stopped halfway.
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(db);
    db = nullptr;
}

QList<FloorStore::Theme> FloorStore::themes() {
    Reset reset(themeList);
    QList<Theme> found;
    int rc;
    while ((rc = sqlite3_step(themeList)) == SQLITE_ROW)
        found.append({sqlite3_column_int(themeList, 0), text(themeList, 1)});
    // The loop also ends on an error; the rows read so far are then dropped rather than returned
    // as a complete list.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("lecture des thèmes"));
    return found;
}

QList<FloorStore::Memo> FloorStore::memoTitles(qint32 theme) {
    Reset reset(titleList);
    sqlite3_bind_int(titleList, 1, theme);
    QList<Memo> found;
    int rc;
    while ((rc = sqlite3_step(titleList)) == SQLITE_ROW) {
        Memo memo;
        memo.id = sqlite3_column_int(titleList, 0);
        memo.title = text(titleList, 1);
        found.append(std::move(memo));
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("lecture des titres"));
    return found;
}

QList<FloorStore::Memo> FloorStore::memosWithContent(qint32 theme) {
    Reset reset(fullList);
    sqlite3_bind_int(fullList, 1, theme);
    QList<Memo> found;
    int rc;
    while ((rc = sqlite3_step(fullList)) == SQLITE_ROW)
        found.append({sqlite3_column_int(fullList, 0), text(fullList, 1), text(fullList, 2),
                      text(fullList, 3), text(fullList, 4)});
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("lecture des mémos"));
    return found;
}

void FloorStore::readContent(Memo& memo) {
    Reset reset(oneMemo);
    sqlite3_bind_int(oneMemo, 1, memo.id);
    const int rc = sqlite3_step(oneMemo);
    // No row is not an SQLite error, so it gets its own text instead of the connection's message.
    // `memo` is left untouched on either failure.
    if (rc == SQLITE_DONE)
        throw std::runtime_error(
            QStringLiteral("le mémo %1 n'existe plus").arg(memo.id).toUtf8().toStdString());
    if (rc != SQLITE_ROW)
        fail(QStringLiteral("lecture du mémo"));
    memo.body = text(oneMemo, 0);
    memo.created = text(oneMemo, 1);
    memo.changed = text(oneMemo, 2);
}

void FloorStore::updateContent(qint32 id, const QString& body) {
    // Takes the write lock at once, so a store locked by another writer fails here, before any
    // change.
    execute("BEGIN IMMEDIATE");
    const QByteArray bytes = body.toUtf8();
    int rc;
    {
        // The inner block resets the update before COMMIT, which SQLite refuses while a writing
        // statement is still running. `bytes` is declared outside it and so outlives the binding.
        Reset reset(contentUpdate);
        sqlite3_bind_text(contentUpdate, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        sqlite3_bind_int(contentUpdate, 2, id);
        rc = sqlite3_step(contentUpdate);
    }
    if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Read before the ROLLBACK, which would replace the message.
        const QString detail = QString::fromUtf8(sqlite3_errmsg(db));
        // A failed commit (a full disk) leaves the transaction open.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error(
            QStringLiteral("enregistrement impossible (%1)").arg(detail).toUtf8().toStdString());
    }
}

sqlite3_stmt* FloorStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused for long.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
        fail(QStringLiteral("préparation"));
    return statement;
}

void FloorStore::execute(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QString::fromUtf8(sql));
}

void FloorStore::fail(const QString& what) {
    throw std::runtime_error(QStringLiteral("base de mémos : %1 (%2)")
                                 .arg(what, QString::fromUtf8(sqlite3_errmsg(db)))
                                 .toUtf8()
                                 .toStdString());
}

QStringList FloorStore::search(const QString& expression, int largest, qint32* total) {
    const QByteArray match = expression.toUtf8();
    QStringList lines;
    {
        const Reset reset(found);
        sqlite3_bind_text(found, 1, match.constData(), int(match.size()), SQLITE_STATIC);
        // One row more than wanted shows whether others remain. For 200, the limit is 201: 150
        // matches end the loop with SQLITE_DONE and the total is 150, while a 201st row breaks it
        // and leaves SQLITE_ROW in `code`.
        sqlite3_bind_int(found, 2, largest + 1);
        int code;
        while ((code = sqlite3_step(found)) == SQLITE_ROW) {
            if (lines.size() == largest)
                break;
            QString line = text(found, 0) + QStringLiteral(" — ") + text(found, 1);
            // Line breaks and runs of spaces become single spaces, so a memo stays on one line of
            // the list.
            const QString excerpt = text(found, 2).simplified();
            if (!excerpt.isEmpty())
                line += QStringLiteral(" : ") + excerpt;
            lines << line;
        }
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            fail(QStringLiteral("recherche"));
        *total = qint32(lines.size());
        if (code != SQLITE_ROW)
            return lines;
    }
    // Only a cut list pays for this second query, which counts the matches without building
    // excerpts.
    const Reset reset(foundCount);
    sqlite3_bind_text(foundCount, 1, match.constData(), int(match.size()), SQLITE_STATIC);
    if (sqlite3_step(foundCount) != SQLITE_ROW)
        fail(QStringLiteral("recherche"));
    *total = sqlite3_column_int(foundCount, 0);
    return lines;
}
