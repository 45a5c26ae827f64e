// The store records every write to its themes and memos in the write's own
// transaction while a folder is shared, and nothing at all otherwise.

#include "SyncComputer.h"

#include "data/MemoStore.h"
#include "data/StoreVersions.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"
#include "support/RawStore.h"
#include "support/StoreConnection.h"
#include "support/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// SyncPoste must stay first: the first test skips it with mid(1), because its single row outlives
// SyncEngine::stop while the other tables must be empty again.
const QStringList syncTables = {QStringLiteral("SyncPoste"), QStringLiteral("SyncSortie"),
                                QStringLiteral("SyncIds"),   QStringLiteral("SyncChanges"),
                                QStringLiteral("SyncEnvoi"), QStringLiteral("SyncVus")};

// Gives each test a fresh store for computer A and a shared folder. The engine is not made here,
// so a test begins with capture off and turns it on with computer.start().
class SyncCapture : public ::testing::Test {
public:
    SyncCapture() : computer(folder.file(QStringLiteral("a")), QStringLiteral("A"), shared()) {
        QDir().mkpath(shared());
    }
    QString shared() const { return folder.file(QStringLiteral("partage")); }
    // Lists the rows of SyncSortie in the order of Rang as kind, local identifier and deletion
    // flag run together: theme 1 saved, then memo 1 deleted, reads "T10 M11". The coalesce turns
    // the NULL that group_concat gives for no rows into an empty text.
    QString outbox() const {
        return RawStore::value(computer.storePath(),
                               QStringLiteral("SELECT coalesce(group_concat(Genre || IdLocal || "
                                              "Supprime, ' '), '') FROM (SELECT * FROM "
                                              "SyncSortie ORDER BY Rang)"));
    }
    // Every kind of write the program makes, through its stored queries.
    void writeEverything() {
        // Two themes are needed so that the memo has somewhere to move to. The run ends with the
        // first theme left, under its new name, so repeated runs add to the themes but leave no
        // memo.
        const qint32 home = computer.addTheme(QStringLiteral("Maison"));
        const qint32 work = computer.addTheme(QStringLiteral("Travail"));
        const qint32 list =
            computer.addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
        computer.edit(list, QStringLiteral("pain, lait"));
        computer.renameMemo(list, QStringLiteral("Achats"));
        computer.moveMemo(list, work);
        computer.renameTheme(home, QStringLiteral("Chez moi"));
        computer.deleteMemo(list);
        computer.deleteTheme(work);
    }

    // Declared before computer, because members are built in this order and the computer's paths
    // come from this folder.
    TempFolder folder;
    SyncComputer computer;
};

} // namespace

TEST_F(SyncCapture, WithNoFolderChosenNothingIsRecordedAndNothingGrows) {
    writeEverything();
    // Written straight to the file, past the stored queries, to show that the capture is off in
    // the store itself and not just in the program's own path.
    RawStore::exec(computer.storePath(),
                   "INSERT INTO Themes VALUES (9, 'écrit par un autre programme', 9)");
    for (const QString& table : syncTables)
        EXPECT_EQ(computer.count(table), 0) << table.toStdString();
    // A folder chosen once and given up again leaves nothing to grow either.
    computer.start();
    // This run is recorded while the folder is shared; stop() then has to clear those rows, and
    // the third run must add none.
    writeEverything();
    SyncEngine::stop(computer.connection);
    writeEverything();
    EXPECT_EQ(computer.count(QStringLiteral("SyncPoste")), 1);
    for (const QString& table : syncTables.mid(1))
        EXPECT_EQ(computer.count(table), 0) << table.toStdString();
}

TEST_F(SyncCapture, EveryWriteIsRecordedInItsOwnTransactionByWhicheverProgram) {
    computer.start();
    ASSERT_EQ(outbox(), QString());
    const qint32 home = computer.addTheme(QStringLiteral("Maison"));
    const qint32 list = computer.addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    computer.edit(list, QStringLiteral("pain, lait"));
    // The trailing 0 is the deletion flag, hence the multiplication by ten: theme 1 gives "T10"
    // and memo 1 gives "M10". The insert and the edit of the memo leave a row each; they are not
    // merged.
    EXPECT_EQ(outbox(), QStringLiteral("T%1 M%2 M%2").arg(home * 10).arg(list * 10));

    // What is undone leaves nothing behind.
    computer.engine->capture();
    // Capturing takes the rows out of the outbox, so what the later checks find there comes from
    // the later writes alone.
    EXPECT_EQ(outbox(), QString());
    // The edit and the deletion are recorded inside this transaction, so the rollback must take
    // their records away with the changes themselves.
    computer.connection->BeginTrans();
    computer.edit(list, QStringLiteral("jamais gardé"));
    computer.deleteMemo(list);
    computer.connection->RollbackTrans();
    EXPECT_EQ(outbox(), QString());

    // Another program's writes are recorded the same way; a deletion names
    // the global identifier the memo had, and frees its local one.
    RawStore::exec(computer.storePath(),
                   QStringLiteral("DELETE FROM Memos WHERE IdMemo = %1").arg(list));
    EXPECT_EQ(outbox(), QStringLiteral("M") + QString::number(list) + QStringLiteral("1"));
    // The deletion's row still finds its global identifier in SyncIds, where the local one is now
    // NULL and can be given to another memo.
    EXPECT_EQ(RawStore::value(computer.storePath(),
                              "SELECT count(*) FROM SyncSortie s JOIN SyncIds i USING (IdGlobal) "
                              "WHERE s.Supprime = 1 AND i.IdLocal IS NULL"),
              QStringLiteral("1"));
}

TEST_F(SyncCapture, AStoreWhoseCaptureWasTamperedWithIsNoMemoStore) {
    const struct {
        const char* what;
        const char* change;
    } cases[] = {
        {"trigger dropped", "DROP TRIGGER SyncMemosChange"},
        {"trigger changed", "DROP TRIGGER SyncMemosAjout; CREATE TRIGGER SyncMemosAjout AFTER "
                            "INSERT ON Memos BEGIN SELECT 1; END"},
        {"table dropped", "DROP TABLE SyncVus"},
    };
    computer.connection.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name serves as its folder, so each change is made to a newly created,
        // otherwise valid store.
        const QString path = folder.file(QStringLiteral("%1/Memo.mdb").arg(c.what));
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(MemoStore::createEmpty(path));
        RawStore::exec(path, QString::fromUtf8(c.change));
        try {
            StoreConnection::open(QFileInfo(path).absolutePath());
            // Reached when opening did not throw, which is the failure this test looks for.
            ADD_FAILURE() << "opened";
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.description(),
                      QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos."));
        }
    }
}

TEST_F(SyncCapture, AStoreOfTheFirstLayoutIsBroughtUpWithItsMemosAndCapturesNothing) {
    computer.connection.reset();
    const QString path = folder.file(QStringLiteral("ancien/Memo.mdb"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The first layout is built by hand through SQLite, with its own schema, stored queries
        // and version number, because createEmpty is not told which version to make.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QStringList sql = {
            QStringLiteral("PRAGMA application_id = %1").arg(MemoStore::applicationId),
            QStringLiteral("PRAGMA user_version = 1"), QStringLiteral("PRAGMA journal_mode = WAL")};
        sql << MemoStore::schemaStatements(1);
        // Quotes in a query's text are doubled so that it survives inside an SQL literal: ='x' is
        // written =''x''.
        for (const auto& [name, text] : StoreVersions::find(1)->queries)
            sql << QStringLiteral("INSERT INTO Requetes VALUES ('%1', '%2')")
                       .arg(name, QString(text).replace(QLatin1Char('\''), QStringLiteral("''")));
        sql << QStringLiteral("INSERT INTO Themes VALUES (1, 'Maison', 1)")
            << QStringLiteral("INSERT INTO Memos VALUES (1, 1, 'Courses', 'pain', "
                              "'2001-02-03 04:05:06', '2001-02-03 04:05:06', 1)");
        for (const QString& statement : sql)
            ASSERT_EQ(sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << statement.toStdString() << sqlite3_errmsg(db);
        // Closed before the program's connection opens the same file, so that the upgrade meets no
        // other user of the store.
        sqlite3_close(db);
    }
    auto connection = StoreConnection::open(QFileInfo(path).absolutePath());
    EXPECT_EQ(RawStore::value(path, "PRAGMA user_version").toInt(), MemoStore::currentVersion());
    clsDataSource source;
    source.setConnect(connection);
    // The write goes through a stored query after the upgrade, so it shows both that the queries
    // still work and that capture stays off until a folder is chosen.
    source.Ecrire(QStringLiteral("sp_Memo_Upd_Contenu"), {QStringLiteral("pain, lait"), qint16(1)});
    EXPECT_EQ(RawStore::value(path, "SELECT Memo FROM Memos WHERE IdMemo = 1"),
              QStringLiteral("pain, lait"));
    EXPECT_EQ(RawStore::value(path, "SELECT count(*) FROM SyncSortie"), QStringLiteral("0"));
}
