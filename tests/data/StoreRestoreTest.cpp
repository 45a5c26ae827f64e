// A copy put back as the store: checked as a store at opening and in full,
// the store it replaces kept whole with its journal, the journals gone, and
// nothing changed when anything fails.

#include "FaultyVfs.h"
#include "StoreFileFixture.h"
#include "support/RawConnection.h"

#include "data/StoreBackup.h"
#include "data/StoreRestore.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed day, so that the name of the copy does not depend on when the tests run.
const QDate day(2024, 3, 5);

// storeAndItsCopy() makes a store with two memos and a copy with only the first, so memos() tells
// which of them is in place: `both` for the store, `first` for the copy.
class StoreRestoreTest : public StoreFileFixture {
public:
    // The daily copies of the fixture's store, whose program folder is the test's folder.
    QString copies() const { return StoreBackup::folderFor(folder.path()); }
    QString dailyCopy() const { return copies() + QLatin1Char('/') + StoreBackup::fileName(day); }

    static void addMemo(const std::shared_ptr<ado::Connection>& store, const QString& title,
                        const QString& content) {
        clsDataSource source;
        source.setConnect(store);
        // A memo has to belong to a theme, so one is added when the store has none yet. Lire
        // serves for the inserts as well, as it runs whatever stored query it is given.
        if (source.Lire(QStringLiteral("sp_Theme_GetAll"), {})->RecordCount() == 0)
            source.Lire(QStringLiteral("sp_Theme_Insert"), {QStringLiteral("Maison")});
        source.Lire(QStringLiteral("sp_Memo_Insert"), {qint16(1), title, content});
    }

    // A store holding one memo, the day's copy of it, then a second memo left
    // in the write-ahead journal, as a memo that was killed leaves it.
    void storeAndItsCopy() {
        // Clears what an earlier call left, copies included, so that loops can call this again and
        // start from the same state.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(storePath() + suffix);
        QDir(copies()).removeRecursively();
        createStore();
        {
            // The scope closes the program's connection before the raw one writes. The copy is
            // made in between, so it holds 'Clés' but not 'Pain'.
            auto connection = open();
            addMemo(connection, QStringLiteral("Clés"), QStringLiteral("sous le pot "));
            QString error;
            ASSERT_TRUE(StoreBackup().makeCopy(*connection, day, &error)) << error.toStdString();
        }
        RawConnection db(storePath(), RawConnection::Closing::LeaveJournal);
        EXPECT_EQ(db.exec("INSERT INTO Memos VALUES (2, 1, 'Pain', 'ce soir ', "
                          "'2000-01-01 00:00:00', '2000-01-01 00:00:00', 2)"),
                  SQLITE_OK);
        db.close();
        // Without a journal the tests would not show whether it is kept, so an empty one stops the
        // setup.
        ASSERT_GT(QFileInfo(storePath() + "-wal").size(), 0);
    }

    // The memos of the store, read as the program reads them.
    QString memos() const {
        // Builds "title=content;" for each memo of theme 1. Calling it changes the disk: closing
        // the connection takes the write-ahead journal in and deletes it, so tests compare bytes
        // before calling it, or build the store again afterwards.
        QString found;
        try {
            auto connection = open();
            clsDataSource source;
            source.setConnect(connection);
            auto records = source.Lire(QStringLiteral("sp_memo_getall"), {qint32(1)});
            for (; !records->Eof(); records->MoveNext())
                found += records->Fields().Item(QStringLiteral("NomMemo")).Value().asString() +
                         QLatin1Char('=') +
                         records->Fields().Item(QStringLiteral("Memo")).Value().asString() +
                         QLatin1Char(';');
        } catch (const vb::Error& error) {
            // The message takes the place of the list, so a store that does not open shows its
            // reason in the failed comparison.
            found = error.description();
        }
        return found;
    }

    // Hidden and special files are listed as well, so that a forgotten temporary file shows.
    // Sorting makes the lists comparable.
    static QStringList entries(const QString& path) {
        QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // The store, the journals beside it and the copies, as they are on disk.
    struct State {
        // Two equal states mean that a refused restore wrote nothing that lasts: same store, same
        // journal, same names among the copies.
        Snapshot store;
        QByteArray wal;
        // Names only; a test that cares about the contents of a copy reads it separately.
        QStringList copies;
        bool operator==(const State&) const = default;
    };
    State state() const {
        return {snapshot(storePath()), TempFolder::read(storePath() + "-wal"), entries(copies())};
    }

    // Returns the error that the restore raised. A restore that succeeds is reported as a failure
    // with its message, and gives an error number 0.
    vb::Error restoreFailure(const QString& copy) const {
        try {
            const QString said = StoreRestore::restore(folder.path(), copy);
            ADD_FAILURE() << "restored: " << said.toStdString();
        } catch (const vb::Error& error) {
            return error;
        }
        return vb::Error(0, QString(), QString());
    }
};

// The contents end with a space on purpose: a trimmed text would not compare equal.
const QString both = QStringLiteral("Clés=sous le pot ;Pain=ce soir ;");
const QString first = QStringLiteral("Clés=sous le pot ;");

} // namespace

// Follows one restore from end to end, then restores the store that was set aside, to show that
// nothing was lost on the way.
TEST_F(StoreRestoreTest, TheCopyReplacesTheStoreWhichIsKeptWholeWithItsJournal) {
    storeAndItsCopy();
    ASSERT_EQ(memos(), both);
    // As the program leaves it after a crash: its last memo in the journal.
    storeAndItsCopy();
    // Read before the restore, because the files are moved or replaced by it.
    const QByteArray replaced = TempFolder::read(storePath());
    const QByteArray replacedJournal = TempFolder::read(storePath() + "-wal");
    const QByteArray copy = TempFolder::read(dailyCopy());

    const QString said = StoreRestore::restore(folder.path(), dailyCopy());
    const QStringList kept = entries(copies()).filter(QStringLiteral("avant-restauration"));
    // The store and its journal. In sorted order the shorter name comes first, so kept[0] is the
    // store and kept[1] its -wal.
    ASSERT_EQ(kept.size(), 2);
    // A date and six more digits, as in Memo-avant-restauration-2024-03-05-101530.mdb.
    const QRegularExpression keptName(
        QStringLiteral("^Memo-avant-restauration-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.mdb$"));
    EXPECT_TRUE(keptName.match(kept[0]).hasMatch()) << kept[0].toStdString();
    EXPECT_EQ(kept[1], kept[0] + "-wal");
    const QString keptPath = copies() + QLatin1Char('/') + kept[0];
    EXPECT_EQ(said, QStringLiteral("La base de mémos « %1 » est remplacée par la copie « %2 » ; "
                                   "celle qu'elle remplace est gardée dans « %3 », avec son "
                                   "journal.")
                        .arg(storePath(), dailyCopy(), keptPath));

    // The copy alone in the program folder, private, and opened as the store.
    EXPECT_EQ(entries(folder.path()), QStringList({"Memo.mdb", "config", "data"}));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(storePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600);
    // One memo only: had the old journal stayed beside the copy, it might have been applied to it.
    EXPECT_EQ(memos(), first);
    // Restoring reads the copy and leaves it in place, so it can serve again.
    EXPECT_TRUE(TempFolder::read(dailyCopy()) == copy);
    // The store replaced, as it was, journal included.
    EXPECT_TRUE(TempFolder::read(keptPath) == replaced);
    EXPECT_TRUE(TempFolder::read(keptPath + "-wal") == replacedJournal);

    // Put back in its turn, it gives back both memos, and the copy replaced
    // then is kept under a name of its own.
    StoreRestore::restore(folder.path(), keptPath);
    // 'Pain' exists only in the journal kept beside the old store, so finding it proves that the
    // journal came back too.
    EXPECT_EQ(memos(), both);
    // 2 + 1: the store replaced this time had been closed normally by memos(), so it adds no
    // journal of its own.
    EXPECT_EQ(entries(copies()).filter(QStringLiteral("avant-restauration")).size(), 3);

    // Never taken for daily copies, whatever their number.
    {
        auto connection = open();
        QString error;
        // Ten more daily copies make the pruning of old ones run; it must leave the three files
        // above out of its count.
        for (int back = 1; back <= 10; ++back)
            ASSERT_TRUE(StoreBackup().makeCopy(*connection, day.addDays(back), &error))
                << error.toStdString();
    }
    EXPECT_EQ(entries(copies()).filter(QStringLiteral("avant-restauration")).size(), 3);
    // The digits required after "Memo-" leave out the names with "avant-restauration". What
    // remains is exactly the number of daily copies retained.
    EXPECT_EQ(entries(copies()).filter(QRegularExpression("^Memo-\\d{4}-")).size(),
              StoreBackup::kept);
}

// A rollback journal beside a store written through the write-ahead journal
// was written for another database: kept aside, under a name no opening looks
// at, so that the store kept can be put back in its turn.
TEST_F(StoreRestoreTest, AForeignJournalIsKeptApartFromTheStoreReplaced) {
    const QByteArray junk("journal sans rapport");
    // Run with and without the store's own journal, since that decides how many files are kept and
    // what the message says.
    for (const bool withWal : {true, false}) {
        SCOPED_TRACE(withWal ? "with its write-ahead journal" : "alone");
        storeAndItsCopy();
        if (!withWal) {
            // Closed normally, the store takes its journal in.
            RawStore::exec(storePath(), "SELECT 1 FROM Memos");
            ASSERT_FALSE(QFileInfo::exists(storePath() + "-wal"));
        }
        // Written last, so that no raw connection of the setup meets it.
        folder.write("Memo.mdb-journal", junk);

        const QString said = StoreRestore::restore(folder.path(), dailyCopy());
        const QStringList kept = entries(copies()).filter(QStringLiteral("avant-restauration"));
        // The store, the foreign journal and, in the first round, the write-ahead journal.
        ASSERT_EQ(kept.size(), withWal ? 3 : 2);
        const QString keptPath = copies() + QLatin1Char('/') + kept[0];
        EXPECT_TRUE(kept.contains(kept[0] + "-journal-non-repris"));
        EXPECT_EQ(kept.contains(kept[0] + "-wal"), withWal);
        EXPECT_TRUE(TempFolder::read(keptPath + "-journal-non-repris") == junk);
        // %4 is empty when there was no journal to keep. Passing the values in one call to arg()
        // keeps a % inside a path from being taken for a marker.
        EXPECT_EQ(said,
                  QStringLiteral("La base de mémos « %1 » est remplacée par la copie « %2 » ; "
                                 "celle qu'elle remplace est gardée dans « %3 »%4. « %5 », "
                                 "trouvé à côté sans être un journal de cette base, est "
                                 "gardé à part dans « %6 ».")
                      .arg(storePath(), dailyCopy(), keptPath,
                           withWal ? QStringLiteral(", avec son journal") : QString(),
                           storePath() + "-journal", keptPath + "-journal-non-repris"));
        EXPECT_EQ(entries(folder.path()), QStringList({"Memo.mdb", "config", "data"}));
        EXPECT_EQ(memos(), first);

        // The store kept goes back in place, with both its memos.
        StoreRestore::restore(folder.path(), keptPath);
        // The foreign file stays aside under its other name, so it does not stand in the way of
        // this second restore.
        EXPECT_EQ(memos(), both);
    }
}

// The store replaced is kept with the daily copies of its own program folder,
// reached through a link as memo started from ~/.local/bin is; never with
// those of another store.
TEST_F(StoreRestoreTest, TheStoreReplacedIsKeptWithTheCopiesOfItsOwnProgramFolder) {
    storeAndItsCopy();
    // A link inside the folder that points to the folder itself: the same store reached by another
    // path.
    const QString link = folder.file(QStringLiteral("lien"));
    ASSERT_TRUE(QFile::link(folder.path(), link));
    // Another program folder, whose copies are there already.
    const QString other = folder.file(QStringLiteral("autre/bin"));
    ASSERT_TRUE(QDir().mkpath(other));
    // Only the main file is copied, without its journal, which is why a single file is kept for
    // this store further down.
    ASSERT_TRUE(QFile::copy(storePath(), other + QStringLiteral("/Memo.mdb")));
    const QString otherCopies = StoreBackup::folderFor(other);
    ASSERT_TRUE(QDir().mkpath(otherCopies));
    const QStringList before = entries(copies());

    const QString said = StoreRestore::restore(link, dailyCopy());
    const QStringList kept = entries(copies()).filter(QStringLiteral("avant-restauration"));
    ASSERT_EQ(kept.size(), 2) << entries(copies()).join(' ').toStdString();
    // The message gives the path of the real copies folder, not one worked out from the link.
    EXPECT_TRUE(said.contains(QStringLiteral("est gardée dans « %1/%2 »").arg(copies(), kept[0])))
        << said.toStdString();
    EXPECT_EQ(memos(), first);
    // Both lists are sorted, and digits sort before letters, so the daily copy comes before the
    // stores kept and joining them gives the expected order.
    EXPECT_EQ(entries(copies()), (before + kept));

    StoreRestore::restore(other, dailyCopy());
    const QStringList keptThere = entries(otherCopies);
    ASSERT_EQ(keptThere.size(), 1);
    EXPECT_TRUE(keptThere[0].startsWith(QStringLiteral("Memo-avant-restauration-")));
    // The restore in the other folder added nothing to the copies of the first.
    EXPECT_EQ(entries(copies()).filter(QStringLiteral("avant-restauration")), kept);
    // Nothing kept beside the copies' folders.
    QStringList folders{QFileInfo(copies()).fileName(), QFileInfo(otherCopies).fileName()};
    folders.sort();
    EXPECT_EQ(entries(QFileInfo(copies()).absolutePath()), folders);
}

// With nothing to replace, nothing is kept either: the copies folder still holds only the daily
// copy.
TEST_F(StoreRestoreTest, WithNoStoreInPlaceTheCopyBecomesTheStore) {
    storeAndItsCopy();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(storePath() + suffix);
    EXPECT_EQ(StoreRestore::restore(folder.path(), dailyCopy()),
              QStringLiteral("La copie « %1 » est mise en place comme base de mémos « %2 » ; il "
                             "n'y avait pas de base à remplacer.")
                  .arg(dailyCopy(), storePath()));
    EXPECT_EQ(memos(), first);
    EXPECT_EQ(entries(copies()), QStringList({StoreBackup::fileName(day)}));
}

// Each case offers something unfit as the copy. The restore must refuse it with the reason, add
// that the store in place is unchanged, and leave that store and its journal as they were.
TEST_F(StoreRestoreTest, WhatIsNotASoundStoreIsRefusedAndNothingChanges) {
    const QString unchanged = QStringLiteral(" La base de mémos en place n'est pas changée.");
    const struct {
        const char* what;
        QString name;
        std::function<void(StoreRestoreTest*, const QString&)> make;
        QString description;
    } cases[] = {
        {"missing", QStringLiteral("absente.mdb"), [](StoreRestoreTest*, const QString&) {},
         QStringLiteral("La copie « %1 » est introuvable.")},
        {"folder", QStringLiteral("dossier.mdb"),
         [](StoreRestoreTest*, const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); },
         QStringLiteral("« %1 » n'est pas un fichier de base de mémos.")},
        {"named pipe", QStringLiteral("tube.mdb"),
         [](StoreRestoreTest*, const QString& path) {
             // Opening a named pipe to read it blocks until someone writes, so unless its type is
             // checked first the restore would hang here.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         QStringLiteral("« %1 » n'est pas un fichier de base de mémos.")},
        {"device", QStringLiteral("/dev/null"), [](StoreRestoreTest*, const QString&) {},
         QStringLiteral("« %1 » n'est pas un fichier de base de mémos.")},
        {"empty file", QStringLiteral("vide.mdb"),
         [](StoreRestoreTest* t, const QString&) { t->folder.write("vide.mdb", QByteArray()); },
         QStringLiteral("Le fichier « vide.mdb » est vide : ce n'est pas une base de mémos.")},
        {"text", QStringLiteral("notes.txt"),
         [](StoreRestoreTest* t, const QString&) {
             t->folder.write("notes.txt", QByteArray("Liste des courses\n").repeated(40));
         },
         QStringLiteral("Le fichier « notes.txt » n'est pas une base de données reconnue.")},
        {"another database", QStringLiteral("autre.db"),
         [](StoreRestoreTest*, const QString& path) {
             RawStore::exec(path, "CREATE TABLE Themes (x)");
         },
         QStringLiteral("Le fichier « autre.db » n'est pas une base de mémos.")},
        {"stored text of its own", QStringLiteral("piege.mdb"),
         [](StoreRestoreTest* t, const QString& path) {
             ASSERT_TRUE(QFile::copy(t->dailyCopy(), path));
             // Starts from a genuine copy and alters one stored text, so it is refused for that
             // text alone.
             RawStore::replaceQuery(path, "sp_memo_getall", "DELETE FROM Memos");
         },
         QStringLiteral("Le fichier « piege.mdb » n'est pas une base de mémos.")},
        {"damaged page", QStringLiteral("abimee.mdb"),
         [](StoreRestoreTest* t, const QString& path) {
             ASSERT_TRUE(QFile::copy(t->dailyCopy(), path));
             const int page =
                 RawStore::value(path, "SELECT rootpage FROM sqlite_schema WHERE name = 'Memos'")
                     .toInt();
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Page numbers start at 1, hence the -1; 4096 is the page size of the copy.
             file.seek(qint64(page - 1) * 4096);
             file.write(QByteArray(64, '\xA5'));
         },
         QStringLiteral("La base de mémos « abimee.mdb » est endommagée : elle ne peut pas être "
                        "ouverte.")},
        // Every page reads well; only the full check compares the index with its table.
        {"index apart from its table", QStringLiteral("index.mdb"),
         [](StoreRestoreTest* t, const QString& path) {
             ASSERT_TRUE(QFile::copy(t->dailyCopy(), path));
             // The index said to be of other columns while its table changes.
             RawStore::exec(path, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
                                  "replace(sql, 'Rang', 'NomMemo') WHERE name = 'MemosParTheme'");
             // SQLite updates an index only when a column it declares changes. While the index
             // claims to be on NomMemo, it is left alone: a Rang of 1 becomes 101 in the table and
             // stays 1 in the index.
             RawStore::exec(path, "UPDATE Memos SET Rang = Rang + 100");
             RawStore::exec(path, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
                                  "replace(sql, 'NomMemo', 'Rang') WHERE name = 'MemosParTheme'");
             // quick_check leaves out the comparison of indexes with tables, so its "ok" shows
             // that a lighter check would accept this copy.
             ASSERT_EQ(RawStore::value(path, "PRAGMA quick_check"), "ok");
         },
         QStringLiteral("La base de mémos « index.mdb » est endommagée : elle ne peut pas être "
                        "ouverte.")},
        {"the store itself", QStringLiteral("Memo.mdb"), [](StoreRestoreTest*, const QString&) {},
         QStringLiteral("« %1 » est la base de mémos elle-même.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in every round, because memos() at the end of the previous one took the journal
        // in.
        storeAndItsCopy();
        const QString path = c.name.startsWith('/') ? c.name : folder.file(c.name);
        c.make(this, path);
        // Taken after the case has made its file, which lies in the same folder and counts among
        // its entries.
        const State before = state();
        const vb::Error error = restoreFailure(path);
        EXPECT_EQ(error.source(), QStringLiteral("StoreRestore"));
        EXPECT_EQ(error.number(), vb::vbObjectError + 1);
        EXPECT_EQ(error.description(),
                  (c.description.contains("%1") ? c.description.arg(path) : c.description) +
                      unchanged);
        // Compared before memos() is called, which changes the files.
        EXPECT_TRUE(state() == before);
        EXPECT_EQ(memos(), both);
        // Leaves out the device, which the superuser could really delete, and the store itself,
        // which the next round rebuilds.
        if (!c.name.startsWith('/') && c.name != QStringLiteral("Memo.mdb")) {
            QDir().rmdir(path);
            QFile::remove(path);
        }
    }
}

// A first restore records each disk operation that can fail. The restore is then repeated with a
// failure at one of those points at a time, once as an I/O error and once as a full disk, and it
// must end in one of two states, with no mixture of them.
TEST_F(StoreRestoreTest, AFailingDiskAtAnyStepLeavesTheStoreAsItWasOrTheCopyInPlace) {
    FaultyVfs disk;
    storeAndItsCopy();
    disk.record();
    StoreRestore::restore(folder.path(), dailyCopy());
    const QList<FaultyVfs::Point> points = disk.points();
    disk.pass();
    ASSERT_FALSE(points.isEmpty());
    int refused = 0;
    // Points are counted from 1 for failAt, hence the -1 when looking one up in the list.
    for (int number = 1; number <= points.size(); ++number) {
        for (const int code : {SQLITE_IOERR, SQLITE_FULL}) {
            const FaultyVfs::Point& point = points[number - 1];
            SCOPED_TRACE(QStringLiteral("%1 %2 of %3, %4")
                             .arg(FaultyVfs::kindName(point.kind))
                             .arg(number)
                             .arg(point.file, code == SQLITE_FULL ? "disk full" : "I/O error")
                             .toStdString());
            storeAndItsCopy();
            const State before = state();
            // Armed only after the setup and the state before it, so that the count starts with
            // the restore itself.
            disk.failAt(number, code);
            bool restored = true;
            try {
                StoreRestore::restore(folder.path(), dailyCopy());
            } catch (const vb::Error& error) {
                restored = false;
                EXPECT_TRUE(error.description().endsWith(
                    QStringLiteral("La base de mémos en place n'est pas changée.")))
                    << error.description().toStdString();
            }
            // The disk works again before the checks, which have to read the store.
            disk.pass();
            // Confirms that the failure did occur; otherwise the round would have tested an
            // ordinary restore.
            EXPECT_TRUE(disk.failed());
            if (restored) {
                // Only a failure that the engine gets over may let it go on.
                EXPECT_EQ(entries(folder.path()), QStringList({"Memo.mdb", "config", "data"}));
                EXPECT_EQ(memos(), first);
                continue;
            }
            ++refused;
            EXPECT_TRUE(state() == before);
            EXPECT_EQ(memos(), both);
        }
    }
    // Each point is tried twice, so more than half of the attempts must be refused: with 10
    // points, at least 11 out of 20. This catches failures that are swallowed instead of reported.
    EXPECT_GT(refused, points.size());
    // Once the disk works, the copy goes in place.
    storeAndItsCopy();
    StoreRestore::restore(folder.path(), dailyCopy());
    EXPECT_EQ(memos(), first);
}
