/*
 * Opens a database file with SQLite itself and, on request, keeps the closing from taking the
 * journal in.
 */
#include "support/RawConnection.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

RawConnection::RawConnection(const QString& path, Closing closing) {
    const int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << sqlite3_errstr(rc);
        // SQLite may give a handle even when opening fails, and it has to be released; `exec` then
        // answers SQLITE_CANTOPEN.
        close();
        return;
    }
    if (closing == Closing::LeaveJournal)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

RawConnection::~RawConnection() {
    close();
}

int RawConnection::exec(const char* sql) const {
    if (!db)
        return SQLITE_CANTOPEN;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void RawConnection::close() {
    sqlite3_close(db);
    db = nullptr;
}
