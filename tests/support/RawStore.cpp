/*
 * Works on a database file with plain SQLite calls, with a connection of its own for each method.
 * Where a method uses ASSERT, a failure returns from that method only, and the calling test goes
 * on unless it checks for it.
 */
#include "support/RawStore.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

void RawStore::exec(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // Copied before the message is freed, and checked only after closing, since a failed ASSERT
    // returns at once.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// A file that does not open or a query that does not compile gives the same null text as a missing
// row.
QString RawStore::value(const QString& path, const QString& sql, const QStringList& arguments) {
    sqlite3* db = nullptr;
    QString value;
    // Read-write, so that closing removes the journal files as the program does.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) ==
            SQLITE_OK) {
            for (int i = 0; i < arguments.size(); ++i) {
                const QByteArray utf8 = arguments[i].toUtf8();
                // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, which is
                // gone at the end of each turn.
                sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            }
            if (sqlite3_step(statement) == SQLITE_ROW)
                value = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                    sqlite3_column_bytes(statement, 0));
        }
        // Must come before the close, which SQLite refuses while a statement is still open.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

void RawStore::replaceQuery(const QString& path, const QString& name, const QString& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "UPDATE Requetes SET TexteSql = ?1 WHERE NomRequete = ?2", -1,
                                &statement, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray text = sql.toUtf8();
        const QByteArray key = name.toUtf8();
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
    }
    // The message and the count belong to the connection, so both are taken before it closes.
    const std::string message = sqlite3_errmsg(db);
    const int changed = sqlite3_changes(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_DONE) << message;
    // An UPDATE that matches no row still ends with SQLITE_DONE; only the count shows that the
    // name is missing.
    ASSERT_EQ(changed, 1) << "no query named " << name.toStdString();
}
