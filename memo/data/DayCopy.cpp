/*
 * Takes the day's copy of the store on a worker thread, through a second, read-only SQLite
 * connection. The constructor opens that reader and begins its transaction on the caller's thread,
 * then hands it to the worker, which closes it on both of its ways out. The worker may check the
 * pages first; it then either makes the copy or, for a damaged store, queues the refusal of writes
 * to the application's thread. The object and its worker share `stopping`, which interrupts the
 * check but not the copy, and `checked`, a plain flag to be read after wait().
 */
#include "data/DayCopy.h"

#include "data/ado/Connection.h"
#include "data/ado/SqliteProvider.h"
#include "data/ado/StoreDamage.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <memory>
#include <sqlite3.h>

namespace {

const QString source = QStringLiteral("DayCopy");

// How long the reading connection waits for a store that another program is
// bringing back after a crash.
constexpr int busyTimeoutMilliseconds = 2000;
// How often, in engine steps, the check looks whether it is to stop.
constexpr int stepsBetweenStops = 1000;

// A reading connection to the file of `store`, with a read transaction
// begun: the copy sees the store as it is now. Null with the reason.
sqlite3* openReader(sqlite3* main, QString* error) {
    const char* path = sqlite3_db_filename(main, "main");
    sqlite3* reader = nullptr;
    // Extended result codes are asked for here, which is why checkPages() masks the code before
    // comparing it.
    int code = sqlite3_open_v2(path ? path : "", &reader,
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(reader, busyTimeoutMilliseconds);
        // The check parses the schema, which the opening has found to be the
        // program's own: it is still read as a file from elsewhere would be.
        sqlite3_db_config(reader, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        // Functions and virtual tables that SQLite does not mark as innocuous cannot be run from
        // the schema's own views, triggers or expressions.
        sqlite3_db_config(reader, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(reader, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_limit(reader, SQLITE_LIMIT_ATTACHED, 0);
        // Only the header's counter is read here: the transaction is begun.
        code = sqlite3_exec(reader, "BEGIN; PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    // A failed opening normally still gives a handle: it holds the message and has to be closed.
    if (code != SQLITE_OK) {
        *error = QStringLiteral("copie du jour non faite, la base de mémos ne peut pas être lue "
                                "(%1)")
                     .arg(QString::fromUtf8(sqlite3_errmsg(reader)));
        sqlite3_close(reader);
        return nullptr;
    }
    return reader;
}

// `unfinished` covers both a check that was stopped and one that could not read the store; neither
// proves damage, so the copy is still tried.
enum class Found { sound, damaged, unfinished };

// A result other than 0 makes the engine end the running statement with SQLITE_INTERRUPT.
int stopWhenAsked(void* stopping) {
    return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// Every page of the store, as the reader's transaction sees it.
Found checkPages(sqlite3* reader, std::atomic<bool>* stopping, QString* error) {
    sqlite3_progress_handler(reader, stepsBetweenStops, stopWhenAsked, stopping);
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(reader, "PRAGMA quick_check", -1, &statement, nullptr);
    QString first;
    if (code == SQLITE_OK) {
        // One step is enough: a sound store gives the single row "ok", a damaged one gives a
        // problem in its first row.
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW)
            first =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // Read before the calls below, which may replace the connection's message.
    const QString engine = QString::fromUtf8(sqlite3_errmsg(reader));
    sqlite3_finalize(statement);
    // Without this, a stop asked for later could also interrupt the COMMIT that ends the
    // transaction.
    sqlite3_progress_handler(reader, 0, nullptr, nullptr);
    if (code == SQLITE_ROW)
        return first == QLatin1String("ok") ? Found::sound : Found::damaged;
    // The low byte is the primary code: SQLITE_CORRUPT_INDEX, 779, gives 11, which is
    // SQLITE_CORRUPT.
    const int primary = code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return Found::damaged;
    // A stop that was asked for is no failure: the error stays empty and the worker reports
    // nothing.
    if (primary != SQLITE_INTERRUPT)
        *error = QStringLiteral("vérification du jour non faite, la base de mémos ne peut pas être "
                                "lue (%1)")
                     .arg(engine);
    return Found::unfinished;
}

} // namespace

QString DayCopy::notice(const QString& storeName, const QString& copiesFolder) {
    // Both names go in by one arg() call, so a "%2" inside the store's name is not taken for a
    // place to fill.
    return QStringLiteral("La vérification du jour a trouvé la base de mémos « %1 » endommagée : "
                          "plus rien n'y sera écrit. Les copies des derniers jours sont dans le "
                          "dossier « %2 » ; pour en remettre une en place, quittez memo puis "
                          "lancez « memo --restore FICHIER », qui garde la base endommagée dans "
                          "ce même dossier.")
        .arg(storeName, copiesFolder);
}

DayCopy::DayCopy(const StoreBackup& copies, const ado::Connection& store, const QDate& day,
                 Damaged damaged) {
    QString error;
    sqlite3* main = nullptr;
    bool openingReadAll = true;
    std::shared_ptr<ado::StoreDamage> damage;
    // The provider is used on the caller's thread alone; the worker gets copies of what it needs.
    // When this or the reader fails, no thread is started and wait() returns at once.
    try {
        ado::SqliteProvider& provider = store.provider(source);
        main = provider.handle();
        openingReadAll = provider.checkedEveryPage();
        damage = provider.damage();
    } catch (const vb::Error& failure) {
        StoreBackup::report(QStringLiteral("copie du jour non faite, ") + failure.description());
        return;
    }
    sqlite3* reader = openReader(main, &error);
    if (!reader) {
        StoreBackup::report(error);
        return;
    }
    // Everything but `this` is captured by value; `this` stays valid because the destructor joins
    // the thread.
    worker = std::thread([this, copies, reader, day, openingReadAll, damage, damaged] {
        QString error;
        Found found = Found::sound;
        if (!openingReadAll && !copies.hasCopy(day)) {
            found = checkPages(reader, &stopping, &error);
            checked = found != Found::unfinished;
            if (!error.isEmpty())
                StoreBackup::report(error);
        }
        if (found == Found::damaged) {
            // The name belongs to the connection, so it is taken before the reader is closed.
            const QString storeName =
                QFileInfo(QFile::decodeName(sqlite3_db_filename(reader, "main"))).fileName();
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
            damage->find();
            StoreBackup::report(QStringLiteral("copie du jour non faite, la base de mémos est "
                                               "endommagée"));
            const QString told = notice(storeName, copies.folder());
            // This may run after the worker has ended and the DayCopy is gone, so it holds its own
            // copies and not `this`.
            auto refuse = [damage, damaged, told] {
                if (damaged.keepPending)
                    damaged.keepPending();
                damage->refuseWrites();
                if (damaged.tell)
                    damaged.tell(told);
            };
            // Without an application there is no event loop to run the queued call, so the writes
            // are refused from this thread.
            if (QCoreApplication* application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, refuse, Qt::QueuedConnection);
            else
                damage->refuseWrites();
            return;
        }
        // The transaction is still the one the check read under, so the copy holds the very pages
        // that were checked.
        const bool made = copies.makeCopy(reader, day, &error);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        if (!made)
            StoreBackup::report(error);
    });
}

DayCopy::~DayCopy() {
    // Set before the join, or closing would last as long as a whole check.
    stopping = true;
    wait();
}

void DayCopy::wait() {
    // False when no thread was started or it was already joined, so that wait() can be called
    // again, as the destructor does.
    if (worker.joinable())
        worker.join();
}
