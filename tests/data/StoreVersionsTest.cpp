// A store of an older layout is brought up to the program's at its opening,
// after its day's copy, whole or not at all; a store of a newer layout is left
// exactly as it is; the checks of the opening hold at every layout.

#include "FaultyVfs.h"
#include "NextStoreVersion.h"
#include "StoreFileFixture.h"

#include "data/MemoStore.h"
#include "data/StoreBackup.h"
#include "data/StoreRestore.h"
#include "data/StoreVersions.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <sqlite3.h>

namespace {

constexpr int memoCount = 40;

class StoreVersionsTest : public StoreFileFixture {
public:
    // The newest layout the program ships with; the tests add the one after.
    const int shipped = StoreVersions::newest().number;

    // Themes and memos of every kind of text, one content long enough to be
    // left in the store until asked for.
    void fill() const {
        RawStore::exec(
            storePath(),
            QStringLiteral(
                "INSERT INTO Themes VALUES (1, 'Maison', 1), (2, 'Été ‘22’', 2); "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < %1) INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, "
                "DateLastMMemo, Rang) SELECT i, 1 + i % 2, 'mémo ' || i, "
                "CASE i WHEN 7 THEN printf('%.200000c', 'é') ELSE 'contenu ' || i "
                "|| char(10) || 'ligne' END, '2001-02-03 04:05:06', "
                "'2002-03-04 05:06:07', i FROM n")
                .arg(memoCount));
    }

    // Everything that the first layout holds, row by row.
    static QString contents(const QString& path) {
        return RawStore::value(
                   path, "SELECT group_concat(IdTheme || '|' || NomTheme || '|' || Rang, char(30)) "
                         "FROM (SELECT * FROM Themes ORDER BY IdTheme)") +
               QLatin1Char('#') +
               RawStore::value(path,
                               "SELECT group_concat(IdMemo || '|' || IdTheme || '|' || NomMemo || "
                               "'|' || Memo || '|' || DateCrMemo || '|' || DateLastMMemo || '|' "
                               "|| Rang, char(30)) FROM (SELECT * FROM Memos ORDER BY IdMemo)");
    }

    static int version(const QString& path) {
        return RawStore::value(path, "PRAGMA user_version").toInt();
    }

    // Whether the file holds the tables and the queries of its version, and
    // nothing else.
    static bool wholeLayout(const QString& path) {
        sqlite3* db = nullptr;
        bool whole = false;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            const int number = version(path);
            whole = MemoStore::hasStoreSchema(db, number) && MemoStore::hasStoreQueries(db, number);
        }
        sqlite3_close(db);
        return whole;
    }

    // The day's copies made for the program folder.
    QStringList copies() const {
        return QDir(StoreBackup().folder())
            .entryList({QStringLiteral("Memo-\?\?\?\?-\?\?-\?\?.mdb")}, QDir::Files, QDir::Name);
    }
    // The stores kept before an upgrade.
    QStringList keptBeforeUpgrade() const {
        return QDir(StoreBackup().folder())
            .entryList({QStringLiteral("Memo-avant-mise-a-niveau-*.mdb")}, QDir::Files, QDir::Name);
    }

    // The first layout's store as it was, or the next one's holding the same
    // memos, each labelled by the way up; never anything in between. Looked at
    // on a copy of the store and its journal, so that the program's opening
    // finds them afterwards as they were left. The next layout must be known.
    // The version found, 0 when it is neither.
    int expectOldOrNew(const QString& before) const {
        const QString look = folder.file(QStringLiteral("regard/Memo.mdb"));
        QDir(folder.file(QStringLiteral("regard"))).removeRecursively();
        QDir().mkpath(folder.file(QStringLiteral("regard")));
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            if (QFile::exists(storePath() + suffix)) {
                EXPECT_TRUE(QFile::copy(storePath() + suffix, look + suffix));
            }
        }
        const int found = version(look);
        EXPECT_TRUE(found == shipped || found == shipped + 1) << found;
        EXPECT_TRUE(wholeLayout(look)) << "version " << found;
        EXPECT_TRUE(contents(look) == before) << "version " << found;
        if (found == shipped + 1) {
            EXPECT_EQ(RawStore::value(look, "SELECT count(*) FROM Memos m JOIN Etiquettes e USING "
                                            "(IdMemo) WHERE e.Texte = 'ancien' AND m.Epingle = 0"),
                      QString::number(memoCount));
        }
        return found == shipped || found == shipped + 1 ? found : 0;
    }

    // Puts the store back as `bytes`, with nothing beside it and no copy yet.
    void reset(const QByteArray& bytes) const {
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            QFile::remove(storePath() + suffix);
        folder.write(QStringLiteral("Memo.mdb"), bytes);
        QDir(StoreBackup::rootFolder()).removeRecursively();
    }

    vb::Error openFailure() const {
        try {
            open();
        } catch (const vb::Error& error) {
            return error;
        }
        return vb::Error(0, QString(), QString());
    }
};

} // namespace

TEST_F(StoreVersionsTest, AnOlderStoreIsBroughtUpAfterItsDaysCopyWithNothingLost) {
    createStore();
    fill();
    const QString before = contents(storePath());
    const NextStoreVersion next;
    ASSERT_EQ(MemoStore::currentVersion(), shipped + 1);

    {
        auto connection = open();
        // The queries and tables of the new layout answer at once.
        clsDataSource source;
        source.setConnect(connection);
        EXPECT_EQ(source.Ecrire(QStringLiteral("sp_Memo_Epingler"),
                                {vb::Variant(qint32(1)), vb::Variant(qint32(7))}),
                  1);
        const auto memos = source.Lire(QStringLiteral("sp_memo_getall"), {vb::Variant(qint32(2))});
        ASSERT_FALSE(memos->Eof());
        EXPECT_EQ(memos->Fields().Item(0).Value().asLong(), 7);
        EXPECT_EQ(memos->Fields().Item(QStringLiteral("Memo")).Value().asString(),
                  QString(200000, QChar(0xe9)));
        const auto labels =
            source.Lire(QStringLiteral("sp_Etiquette_GetAll"), {vb::Variant(qint32(7))});
        ASSERT_FALSE(labels->Eof());
        EXPECT_EQ(labels->Fields().Item(0).Value().asString(), QStringLiteral("ancien"));
        source.Ecrire(QStringLiteral("sp_Memo_Epingler"),
                      {vb::Variant(qint32(0)), vb::Variant(qint32(7))});
    }
    EXPECT_EQ(version(storePath()), shipped + 1);
    EXPECT_TRUE(wholeLayout(storePath()));
    expectOldOrNew(before);

    // The day's copy holds the store as it was before the upgrade.
    ASSERT_EQ(copies().size(), 1);
    const QString copy = StoreBackup().folder() + QLatin1Char('/') + copies().first();
    EXPECT_EQ(version(copy), shipped);
    EXPECT_TRUE(wholeLayout(copy));
    EXPECT_TRUE(contents(copy) == before);

    // Opened again, it is the program's layout already and stays as it is.
    const QByteArray upgraded = TempFolder::read(storePath());
    open().reset();
    EXPECT_EQ(version(storePath()), shipped + 1);
    EXPECT_EQ(RawStore::value(storePath(), "SELECT count(*) FROM Etiquettes"),
              QString::number(memoCount));
    EXPECT_TRUE(TempFolder::read(storePath()) == upgraded);
}

TEST_F(StoreVersionsTest, AnUpgradeLaterInTheDayKeepsTheStoreAsItIsThenBesideTheDaysCopy) {
    createStore();
    fill();
    // The day's copy, taken at the morning's start.
    {
        auto connection = open();
        QString error;
        ASSERT_TRUE(StoreBackup().makeCopy(*connection, QDate::currentDate(), &error))
            << error.toStdString();
    }
    ASSERT_EQ(copies().size(), 1);
    const QString dayCopy = StoreBackup().folder() + QLatin1Char('/') + copies().first();
    const QByteArray morning = TempFolder::read(dayCopy);
    // Edits made during the day, then a program of the next layout.
    RawStore::exec(storePath(), QStringLiteral("UPDATE Memos SET Memo = 'écrit l''après-midi' "
                                               "WHERE IdMemo = 3"));
    const QString afternoon = contents(storePath());
    const NextStoreVersion next;
    open().reset();
    EXPECT_EQ(version(storePath()), shipped + 1);

    EXPECT_TRUE(TempFolder::read(dayCopy) == morning);
    ASSERT_EQ(keptBeforeUpgrade().size(), 1);
    const QString kept = StoreBackup().folder() + QLatin1Char('/') + keptBeforeUpgrade().first();
    EXPECT_EQ(version(kept), shipped);
    EXPECT_TRUE(wholeLayout(kept));
    EXPECT_TRUE(contents(kept) == afternoon);
    // Not one of the seven: the pruning leaves it.
    for (int daysAgo = 1; daysAgo <= StoreBackup::kept + 1; ++daysAgo) {
        QString error;
        auto connection = open();
        ASSERT_TRUE(
            StoreBackup().makeCopy(*connection, QDate::currentDate().addDays(daysAgo), &error))
            << error.toStdString();
    }
    EXPECT_EQ(keptBeforeUpgrade().size(), 1);
}

TEST_F(StoreVersionsTest, ANewerStoreIsRefusedNamingBothVersionsAndLeftByteForByte) {
    const struct {
        const char* what;
        std::function<void(StoreVersionsTest*)> make;
    } cases[] = {
        {"made by the newer program",
         [](StoreVersionsTest* t) {
             const NextStoreVersion next;
             t->createStore();
             t->fill();
         }},
        // What the newer program committed last is still in the journal only.
        {"brought up by the newer program, in its journal",
         [](StoreVersionsTest* t) {
             t->createStore();
             t->fill();
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(t->storePath()).constData(), &db,
                                       SQLITE_OPEN_READWRITE, nullptr),
                       SQLITE_OK);
             sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             const NextStoreVersion next;
             QString error;
             EXPECT_TRUE(MemoStore::upgrade(db, t->shipped, &error)) << error.toStdString();
             sqlite3_close(db);
             ASSERT_GT(QFileInfo(t->storePath() + QStringLiteral("-wal")).size(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + suffix);
        c.make(this);
        QDir(StoreBackup::rootFolder()).removeRecursively();
        const Snapshot before = snapshot(storePath());
        const QByteArray journal = TempFolder::read(storePath() + QStringLiteral("-wal"));

        const vb::Error error = openFailure();
        EXPECT_EQ(error.description(),
                  QStringLiteral("La base de mémos « Memo.mdb » est de la version %1, plus récente "
                                 "que la version %2 que connaît ce programme : elle n'est pas "
                                 "ouverte, et le fichier est laissé tel quel.")
                      .arg(shipped + 1)
                      .arg(shipped));
        Snapshot after = snapshot(storePath());
        if (!before.entries.contains(QStringLiteral("Memo.mdb-shm")))
            after.entries.removeOne(QStringLiteral("Memo.mdb-shm"));
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(TempFolder::read(storePath() + QStringLiteral("-wal")) == journal);
        EXPECT_TRUE(copies().isEmpty());
    }
}

TEST_F(StoreVersionsTest, TheOpeningChecksHoldAtEveryVersion) {
    const struct {
        const char* what;
        const char* change;
    } tampering[] = {
        {"query of its own", "INSERT INTO Requetes VALUES ('sp_Purge', 'DELETE FROM Memos')"},
        {"reading query that deletes",
         "UPDATE Requetes SET TexteSql = 'DELETE FROM Memos' WHERE NomRequete = 'sp_memo_getall'"},
        {"query missing", "DELETE FROM Requetes WHERE NomRequete = 'sp_Memo_Delete'"},
        {"trigger of its own",
         "CREATE TRIGGER t AFTER INSERT ON Themes BEGIN DELETE FROM Memos; END"},
        {"table of its own", "CREATE TABLE Pieges (x)"},
    };
    // The first layout is refused before it would be brought up, the second
    // as it is; and a store must hold the tables of the version it claims.
    for (const int layout : {shipped, shipped + 1}) {
        for (const auto& t : tampering) {
            SCOPED_TRACE(QStringLiteral("version %1, %2").arg(layout).arg(t.what).toStdString());
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(storePath() + suffix);
            {
                std::unique_ptr<NextStoreVersion> made;
                if (layout == shipped + 1)
                    made = std::make_unique<NextStoreVersion>();
                createStore();
                fill();
                RawStore::exec(storePath(), QString::fromUtf8(t.change));
            }
            QDir(StoreBackup::rootFolder()).removeRecursively();
            const NextStoreVersion next;
            const Snapshot before = snapshot(storePath());
            EXPECT_EQ(openFailure().description(),
                      QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos."));
            Snapshot after = snapshot(storePath());
            after.entries.removeOne(QStringLiteral("Memo.mdb-shm"));
            EXPECT_TRUE(after == before);
            EXPECT_TRUE(copies().isEmpty());
        }
    }
    {
        SCOPED_TRACE("first version holding the tables of the second");
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + suffix);
        createStore();
        fill();
        const NextStoreVersion next;
        for (const QString& step : StoreVersions::newest().steps)
            RawStore::exec(storePath(), step);
        ASSERT_EQ(version(storePath()), shipped);
        const Snapshot before = snapshot(storePath());
        EXPECT_EQ(openFailure().description(),
                  QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos."));
        Snapshot after = snapshot(storePath());
        after.entries.removeOne(QStringLiteral("Memo.mdb-shm"));
        EXPECT_TRUE(after == before);
    }
}

TEST_F(StoreVersionsTest, AFailingDiskAtAnyStepOfTheUpgradeLeavesTheOldStoreOrTheNew) {
    createStore();
    fill();
    const QString before = contents(storePath());
    const QByteArray firstLayout = TempFolder::read(storePath());
    const NextStoreVersion next;
    FaultyVfs vfs;
    reset(firstLayout);
    vfs.record();
    open().reset();
    const int points = int(vfs.points().size());
    vfs.pass();
    // The day's copy, the upgrade and the closing write.
    ASSERT_GT(points, 5);

    for (const int code : {SQLITE_IOERR, SQLITE_FULL}) {
        for (int point = 1; point <= points; ++point) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 of %3")
                             .arg(code == SQLITE_FULL ? "full disk" : "I/O error")
                             .arg(point)
                             .arg(points)
                             .toStdString());
            reset(firstLayout);
            vfs.failAt(point, code);
            QString refusal;
            try {
                open().reset();
            } catch (const vb::Error& error) {
                refusal = error.description();
            }
            vfs.pass();
            EXPECT_TRUE(vfs.failed());
            // A refusal says why; the next opening brings the store up.
            if (expectOldOrNew(before) == shipped) {
                EXPECT_FALSE(refusal.isEmpty());
            }
            EXPECT_NO_THROW(open().reset());
            EXPECT_EQ(version(storePath()), shipped + 1);
            expectOldOrNew(before);
        }
    }
}

TEST_F(StoreVersionsTest, AKillAtAnyStepOfTheUpgradeLeavesTheOldStoreOrTheNew) {
    createStore();
    fill();
    const QString before = contents(storePath());
    const QByteArray firstLayout = TempFolder::read(storePath());
    const NextStoreVersion next;

    auto run = [this](const QStringList& point) {
        QProcess upgrader;
        upgrader.start(QStringLiteral(STOREUPGRADER_PATH), QStringList{folder.path()} + point);
        EXPECT_TRUE(upgrader.waitForFinished(60000));
        return std::pair{upgrader.exitCode(), QString::fromUtf8(upgrader.readAllStandardOutput())};
    };
    reset(firstLayout);
    const auto [status, counted] = run({});
    ASSERT_EQ(status, 0);
    const int points = counted.trimmed().toInt();
    ASSERT_GT(points, 5);
    expectOldOrNew(before);
    ASSERT_EQ(version(storePath()), shipped + 1);

    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(QStringLiteral("killed at %1 of %2").arg(point).arg(points).toStdString());
        reset(firstLayout);
        EXPECT_EQ(run({QString::number(point)}).first, 137);
        expectOldOrNew(before);
        EXPECT_NO_THROW(open().reset());
        EXPECT_EQ(version(storePath()), shipped + 1);
        expectOldOrNew(before);
    }
}

TEST_F(StoreVersionsTest, ACopyOfAnEarlierLayoutIsPutBackAndOneOfALaterLayoutIsRefused) {
    createStore();
    fill();
    const QString before = contents(storePath());
    const QString earlier = folder.file(QStringLiteral("ancienne.mdb"));
    ASSERT_TRUE(QFile::copy(storePath(), earlier));
    const QString later = folder.file(QStringLiteral("nouvelle.mdb"));
    {
        const NextStoreVersion next;
        open().reset();
        ASSERT_EQ(version(storePath()), shipped + 1);
        ASSERT_TRUE(QFile::copy(storePath(), later));

        // Put back as it is; the next opening brings it up again.
        StoreRestore::restore(folder.path(), earlier);
        EXPECT_EQ(version(storePath()), shipped);
        EXPECT_TRUE(wholeLayout(storePath()));
        open().reset();
        EXPECT_EQ(version(storePath()), shipped + 1);
        expectOldOrNew(before);
    }
    // Back to the layouts that the program ships with.
    QDir(StoreBackup::rootFolder()).removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(storePath() + suffix);
    ASSERT_TRUE(QFile::copy(earlier, storePath()));
    const Snapshot kept = snapshot(storePath());
    try {
        StoreRestore::restore(folder.path(), later);
        ADD_FAILURE() << "a copy of a later layout was put back";
    } catch (const vb::Error& error) {
        EXPECT_TRUE(error.description().startsWith(
            QStringLiteral("La base de mémos « nouvelle.mdb » est de la version %1, plus récente "
                           "que la version %2 que connaît ce programme")
                .arg(shipped + 1)
                .arg(shipped)))
            << error.description().toStdString();
    }
    Snapshot after = snapshot(storePath());
    after.entries.removeOne(QStringLiteral("Memo.mdb-shm"));
    EXPECT_TRUE(after.bytes == kept.bytes);
    EXPECT_EQ(version(storePath()), shipped);
}
