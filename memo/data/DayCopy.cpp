#include "data/DayCopy.h"

#include "data/ado/Connection.h"
#include "data/ado/SqliteProvider.h"
#include "runtime/Error.h"

#include <QFile>
#include <sqlite3.h>

namespace {

const QString source = QStringLiteral("DayCopy");

// How long the reading connection waits for a store that another program is
// bringing back after a crash.
constexpr int busyTimeoutMilliseconds = 2000;

// A reading connection to the file of `store`, with a read transaction
// begun: the copy sees the store as it is now. Null with the reason.
sqlite3* openReader(const ado::Connection& store, QString* error) {
    const QString notMade = QStringLiteral("copie du jour non faite, ");
    sqlite3* main = nullptr;
    try {
        main = store.provider(source).handle();
    } catch (const vb::Error& failure) {
        *error = notMade + failure.description();
        return nullptr;
    }
    const char* path = sqlite3_db_filename(main, "main");
    sqlite3* reader = nullptr;
    int code = sqlite3_open_v2(path ? path : "", &reader,
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(reader, busyTimeoutMilliseconds);
        // Only the header's counter is read: the schema, with whatever texts
        // it holds, is never parsed by this connection.
        code = sqlite3_exec(reader, "BEGIN; PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    if (code != SQLITE_OK) {
        *error = notMade + QStringLiteral("la base de mémos ne peut pas être lue (%1)")
                               .arg(QString::fromUtf8(sqlite3_errmsg(reader)));
        sqlite3_close(reader);
        return nullptr;
    }
    return reader;
}

} // namespace

DayCopy::DayCopy(const StoreBackup& copies, const ado::Connection& store, const QDate& day) {
    QString error;
    sqlite3* reader = openReader(store, &error);
    if (!reader) {
        StoreBackup::report(error);
        return;
    }
    worker = std::thread([copies, reader, day] {
        QString error;
        const bool made = copies.makeCopy(reader, day, &error);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        if (!made)
            StoreBackup::report(error);
    });
}

DayCopy::~DayCopy() {
    wait();
}

void DayCopy::wait() {
    if (worker.joinable())
        worker.join();
}
