/*
 * Checks how a memo store file is opened, refused, created and written to. A test makes or alters
 * the file with raw SQLite access, bypassing the provider, then opens it through ado::Connection
 * and compares the vb::Error, or reads the store back through clsDataSource. The refusal tests
 * take a snapshot before and after the attempt, so bytes, modification time and folder entries
 * must all survive it. The tests further down look at a connection that did open: its journal
 * settings, rollback, waiting on a lock and the statements it sends. Cases of one table share a
 * single store path, so the loop clears the previous files first.
 */
#include "StoreFileFixture.h"
#include "support/RawConnection.h"

#include "data/MemoStore.h"
#include "data/ado/AdoError.h"
#include "data/ado/Command.h"
#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the store states that the tests open, with raw connections wherever the program itself
// would not produce them. An ASSERT inside a helper leaves that helper alone, not the test that
// called it, so the checks after a call still run.
class StoreOpening : public StoreFileFixture {
public:
    // A store with some memos, so that it spans several pages.
    void createFilledStore(const char* journal) { fillStore(storePath(), journal, 200, 1); }
    // Makes the tables with MemoStore, then fills them in one script: two themes, and a recursive
    // query that counts i from 1 to `memos` and turns each i into a memo of `theme`. 200 memos of
    // 500 characters come to about 100,000 bytes, hence many pages. QString::arg replaces %
    // followed by a digit, so the %.500c meant for SQLite's printf passes through unchanged.
    static void fillStore(const QString& path, const char* journal, int memos, int theme) {
        QString error;
        ASSERT_TRUE(MemoStore::createEmpty(path, &error)) << error.toStdString();
        RawStore::exec(
            path, QStringLiteral("PRAGMA journal_mode = %1; INSERT INTO Themes VALUES (1, 'A', 1), "
                                 "(2, 'B', 2); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                 "SELECT i + 1 FROM n WHERE i < %2) INSERT INTO Memos SELECT i, "
                                 "%3, 'memo ' || i, printf('%.500c', 'x'), "
                                 "'2000-01-01 00:00:00', '2000-01-01 00:00:00', i FROM n")
                      .arg(journal)
                      .arg(memos)
                      .arg(theme));
    }
    // The journal that another memo store, of other memos, writes while it
    // moves a third of them to another theme: as a crash in the middle of the
    // change leaves it.
    QByteArray journalOfAnotherStore(const char* journal) {
        // The other store has a folder of its own, emptied first, because createEmpty refuses a
        // path where a file already exists.
        const QString other = folder.file(QStringLiteral("autre/Memo.mdb"));
        QDir(folder.file(QStringLiteral("autre"))).removeRecursively();
        QDir().mkpath(folder.file(QStringLiteral("autre")));
        fillStore(other, journal, 200, 1);
        // Closing the last connection normally copies a write-ahead journal into the file and
        // deletes it; LeaveJournal keeps it there to be read.
        RawConnection db(other, RawConnection::Closing::LeaveJournal);
        // A cache of two pages makes the change write its journal out at once.
        EXPECT_EQ(db.exec("PRAGMA cache_size = 2; BEGIN; UPDATE Memos SET IdTheme = 2 "
                          "WHERE IdMemo % 3 = 0"),
                  SQLITE_OK);
        // Compared as a QByteArray, since == between two const char* would compare addresses, not
        // text.
        const bool rollback = QByteArray(journal) == "DELETE";
        if (rollback) {
            // Read in the middle of the transaction: in DELETE mode the ROLLBACK below puts the
            // old pages back and removes the journal.
            const QByteArray written = TempFolder::read(other + "-journal");
            db.exec("ROLLBACK");
            db.close();
            return written;
        }
        // Frames of a write-ahead journal count on replay only once a commit follows them, so this
        // journal is taken after the COMMIT and not during the change.
        db.exec("COMMIT");
        db.close();
        return TempFolder::read(other + "-wal");
    }
    // Overwrites the start of the page holding the memos table's root.
    void damageMemosPage() {
        // The root page is looked up rather than fixed, so the helper still hits the memos table
        // if the schema is laid out differently.
        const int page =
            RawStore::value(storePath(), "SELECT rootpage FROM sqlite_schema WHERE name = 'Memos'")
                .toInt();
        const int size = RawStore::value(storePath(), "PRAGMA page_size").toInt();
        // Page 1 holds the file header and the schema; damage there would make the file
        // unrecognisable instead of damaged. A failed lookup gives 0 and stops here too.
        ASSERT_GT(page, 1);
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Pages are numbered from 1: page 3 of 4096 bytes starts at 2 * 4096 = 8192.
        file.seek(qint64(page - 1) * size);
        // 64 bytes cover the page's own header and the start of its cell list, while the length of
        // the file stays the same.
        file.write(QByteArray(64, '\xA5'));
    }
    // Commits a change that stays in the write-ahead journal beside the file.
    void leaveJournal() {
        // Needs a store in WAL mode. It has to be the last step of a setup, because a later normal
        // connection would take the journal in and delete it on closing.
        RawConnection db(storePath(), RawConnection::Closing::LeaveJournal);
        // With no WHERE, both themes end up named 'B' in the journal, while the file alone still
        // has one named 'A'.
        EXPECT_EQ(db.exec("UPDATE Themes SET NomTheme = 'B'"), SQLITE_OK);
        db.close();
        // Makes sure the case really has a journal to deal with, rather than passing on a store
        // that was closed normally.
        ASSERT_GT(QFileInfo(storePath() + "-wal").size(), 0);
    }
    // Gives -1 when the file cannot be examined, a value no real mode has, so a missing file fails
    // the comparison.
    static int fileMode(const QString& path) {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        // Drops the file type bits: a regular file's 0100600 becomes 0600.
        return info.st_mode & 07777;
    }
    // Opens the store and hands back the error raised. If the open succeeds the result has number
    // 0, which fails the callers' comparison with adErrProvider.
    vb::Error openFailure() {
        auto connection = std::make_shared<ado::Connection>();
        connection->setCursorLocation(ado::adUseClient);
        connection->setConnectionString(connectionString());
        try {
            connection->Open();
        } catch (const vb::Error& error) {
            // A refused open must also leave the object closed, not half open.
            EXPECT_EQ(connection->State(), ado::adStateClosed);
            return error;
        }
        return vb::Error(0, QString(), QString());
    }
};

} // namespace

// Each case makes one unusable file and gives the exact message expected. The messages fall into
// families: not a database, a database but not a memo store, a newer version, a damaged store, and
// a journal that does not belong or does not fit.
TEST_F(StoreOpening, UnusableFilesAreRefusedAndLeftAsTheyWere) {
    const struct {
        const char* what;
        // Takes the fixture as an argument, so the lambdas need no capture and can sit in a
        // constant table.
        std::function<void(StoreOpening*)> make;
        // May hold %1, which the loop replaces with the full path of the store.
        QString description;
    } cases[] = {
        {"missing", [](StoreOpening*) {},
         QStringLiteral("Le fichier de base de mémos « %1 » est introuvable.")},
        {"empty", [](StoreOpening* t) { t->folder.write("Memo.mdb", QByteArray()); },
         QStringLiteral("Le fichier « Memo.mdb » est vide : ce n'est pas une base de mémos.")},
        {"text",
         [](StoreOpening* t) {
             // 18 bytes repeated 40 times make 720, more than the 100 bytes of an SQLite header,
             // so the file is not refused for being short.
             t->folder.write("Memo.mdb", QByteArray("Liste des courses\n").repeated(40));
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de données reconnue.")},
        {"other database format",
         [](StoreOpening* t) {
             // The length is passed explicitly because the zero bytes would otherwise end the
             // array. 8 + 4088 bytes make 4096.
             t->folder.write("Memo.mdb", QByteArray("\x00\x06\x15\x61\x00\x00\x00\x09", 8) +
                                             QByteArray(4088, '\0'));
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de données reconnue.")},
        {"database of another engine",
         [](StoreOpening* t) {
             // Again an explicit length, for the same reason; 20 + 4076 bytes make 4096.
             t->folder.write("Memo.mdb", QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                                             QByteArray(4076, '\x11'));
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de données reconnue.")},
        {"truncated header",
         [](StoreOpening* t) { t->folder.write("Memo.mdb", QByteArray("SQLite format 3\0", 16)); },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de données reconnue.")},
        {"foreign SQLite database",
         [](StoreOpening* t) { RawStore::exec(t->storePath(), "CREATE TABLE Themes (x)"); },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"store of another version",
         [](StoreOpening* t) {
             // One above currentVersion(), so the case goes on testing a newer store when the
             // version number is raised.
             t->createStore();
             RawStore::exec(t->storePath(),
                            QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA user_version = %1")
                                .arg(MemoStore::currentVersion() + 1));
         },
         QStringLiteral("La base de mémos « Memo.mdb » est de la version %1, plus récente que la "
                        "version %2 que connaît ce programme : elle n'est pas ouverte, et le "
                        "fichier est laissé tel quel.")
             .arg(MemoStore::currentVersion() + 1)
             .arg(MemoStore::currentVersion())},
        {"store of a version that never was",
         [](StoreOpening* t) {
             // 0 is what SQLite reports for a database whose user_version was never set, so the
             // message is that of a foreign file and not the one about versions.
             t->createStore();
             RawStore::exec(t->storePath(),
                            "PRAGMA journal_mode = DELETE; PRAGMA user_version = 0");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"store with a trigger of its own",
         [](StoreOpening* t) {
             // All the expected tables are there; the one addition is a trigger that would empty
             // Memos as soon as the program inserts a theme.
             t->createStore();
             RawStore::exec(t->storePath(),
                            "PRAGMA journal_mode = DELETE; CREATE TRIGGER t AFTER INSERT ON Themes "
                            "BEGIN DELETE FROM Memos; END");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"store cut short",
         [](StoreOpening* t) {
             // Rollback journal mode, so that the whole store is in the one file about to be cut.
             t->createFilledStore("DELETE");
             // The header stays intact and still announces the full number of pages, so the file
             // is recognised as a store and then found damaged.
             ASSERT_TRUE(QFile::resize(t->storePath(), QFileInfo(t->storePath()).size() / 2));
         },
         QStringLiteral("La base de mémos « Memo.mdb » est endommagée : elle ne peut pas être "
                        "ouverte.")},
        {"trigger named like the engine's statistics, throwing away every content update",
         [](StoreOpening* t) {
             // In a LIKE pattern an underscore stands for any one character, so a filter such as
             // 'sqlite_stat1' would also let sqliteXstat1 through as the engine's own.
             // RAISE(IGNORE) drops the update without an error: edits to a memo's content would be
             // lost silently.
             t->createFilledStore("WAL");
             RawStore::exec(t->storePath(),
                            "CREATE TRIGGER sqliteXstat1 BEFORE UPDATE OF Memo ON Memos "
                            "BEGIN SELECT RAISE(IGNORE); END");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"view named like the engine's statistics",
         [](StoreOpening* t) {
             // The same look-alike name on a view, another kind of schema object that a filter by
             // name could let through.
             t->createStore();
             RawStore::exec(t->storePath(), "CREATE VIEW sqliteXstat4 AS SELECT * FROM Memos");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"index named like the engine's statistics",
         [](StoreOpening* t) {
             // This name fits the pattern 'sqlite_stat%', with the 1 in place of the underscore.
             t->createStore();
             RawStore::exec(t->storePath(), "CREATE INDEX sqlite1stat ON Memos (Memo)");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"reading query that deletes every memo",
         [](StoreOpening* t) {
             // The provider runs the text it reads from Requetes, so with this text merely listing
             // the memos would delete them.
             t->createFilledStore("WAL");
             RawStore::replaceQuery(t->storePath(), "sp_memo_getall", "DELETE FROM Memos");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"reading query that joins twenty tables",
         [](StoreOpening* t) {
             // A plain SELECT that changes nothing, so checking that a query only reads would not
             // catch it. With 200 memos the unfiltered join has 200 to the power of 20 rows and
             // would never finish.
             t->createFilledStore("WAL");
             QStringList tables;
             for (int i = 0; i < 20; ++i)
                 tables << QStringLiteral("Memos AS m%1").arg(i);
             RawStore::replaceQuery(t->storePath(), "sp_Theme_GetAll",
                                    QStringLiteral("SELECT m0.IdMemo, m1.NomMemo FROM ") +
                                        tables.join(", "));
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"stored text one space longer",
         [](StoreOpening* t) {
             // The extra space means nothing to SQL; the case pins down that stored texts have to
             // match exactly, not just behave alike.
             t->createStore();
             RawStore::exec(t->storePath(), "UPDATE Requetes SET TexteSql = TexteSql || ' ' WHERE "
                                            "NomRequete = 'sp_Memo_Delete'");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"stored text far too long",
         [](StoreOpening* t) {
             // Appends 80 million spaces, which SQLite accepts under its default length limit. The
             // outcome expected is the same refusal as for a single space.
             t->createStore();
             RawStore::exec(t->storePath(), "UPDATE Requetes SET TexteSql = TexteSql || "
                                            "printf('%.*c', 80000000, ' ') WHERE NomRequete = "
                                            "'sp_Memo_Delete'");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"stored query of its own",
         [](StoreOpening* t) {
             // The known queries are untouched here; one row too many in Requetes is enough for a
             // refusal.
             t->createStore();
             RawStore::exec(t->storePath(),
                            "INSERT INTO Requetes VALUES ('sp_Purge', 'DELETE FROM Memos')");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"stored query missing",
         [](StoreOpening* t) {
             // The opposite case: one row too few is refused at opening instead of failing later,
             // when a memo is deleted.
             t->createStore();
             RawStore::exec(t->storePath(),
                            "DELETE FROM Requetes WHERE NomRequete = 'sp_Memo_Delete'");
         },
         QStringLiteral("Le fichier « Memo.mdb » n'est pas une base de mémos.")},
        {"damaged store, rollback journal",
         [](StoreOpening* t) {
             // With no journal beside it, the message speaks of the store alone.
             t->createFilledStore("DELETE");
             t->damageMemosPage();
         },
         QStringLiteral("La base de mémos « Memo.mdb » est endommagée : elle ne peut pas être "
                        "ouverte.")},
        {"damaged store with a journal not yet copied into it",
         [](StoreOpening* t) {
             // The order matters. damageMemosPage reads the store through raw connections, which
             // could take a journal in, so the journal is left last. It changes Themes and not the
             // damaged Memos page, so applying it does not repair the store, and the message names
             // both files.
             t->createFilledStore("WAL");
             t->damageMemosPage();
             t->leaveJournal();
         },
         QStringLiteral("La base de mémos « Memo.mdb », complétée par le journal « Memo.mdb-wal » "
                        "trouvé à côté, est endommagée : elle n'est pas ouverte, et les fichiers "
                        "sont laissés tels quels.")},
        // What the engine would take in at the first read, before any check.
        {"rollback journal of another store",
         [](StoreOpening* t) {
             // Made first, in its own folder; the store it will be put beside is built afterwards
             // with other contents: 150 memos of theme 2 instead of 200 of theme 1.
             const QByteArray journal = t->journalOfAnotherStore("DELETE");
             // More than one page's worth, so the journal carries page contents and not just a
             // header.
             ASSERT_GT(journal.size(), 4096);
             fillStore(t->storePath(), "WAL", 150, 2);
             t->folder.write("Memo.mdb-journal", journal);
         },
         QStringLiteral("« Memo.mdb-journal », trouvé à côté de la base de mémos « Memo.mdb », "
                        "n'est pas un journal de cette base : elle n'est pas ouverte, et les "
                        "fichiers sont laissés tels quels.")},
        {"rollback journal of another store beside a store kept by rollback journal",
         [](StoreOpening* t) {
             // The same journal as above, but beside a store in rollback mode. There such a file
             // could be the store's own, so the message expected is that of a store damaged once
             // completed by its journal.
             const QByteArray journal = t->journalOfAnotherStore("DELETE");
             fillStore(t->storePath(), "DELETE", 150, 2);
             t->folder.write("Memo.mdb-journal", journal);
         },
         QStringLiteral("La base de mémos « Memo.mdb », complétée par le journal "
                        "« Memo.mdb-journal » trouvé à côté, est endommagée : elle n'est pas "
                        "ouverte, et les fichiers sont laissés tels quels.")},
        // Every page reads well, but its index no longer matches its table.
        {"write-ahead journal of another store",
         [](StoreOpening* t) {
             // Beside a WAL store a file with this name is normal, so only the result of applying
             // it can show that it belongs elsewhere.
             const QByteArray journal = t->journalOfAnotherStore("WAL");
             ASSERT_GT(journal.size(), 4096);
             fillStore(t->storePath(), "WAL", 150, 2);
             t->folder.write("Memo.mdb-wal", journal);
         },
         QStringLiteral("La base de mémos « Memo.mdb », complétée par le journal « Memo.mdb-wal » "
                        "trouvé à côté, est endommagée : elle n'est pas ouverte, et les fichiers "
                        "sont laissés tels quels.")},
        {"folder in place of the write-ahead journal",
         [](StoreOpening* t) {
             // A folder cannot be opened as a journal; the loop takes it away with rmdir, since
             // QFile::remove does not delete folders.
             t->createFilledStore("WAL");
             ASSERT_TRUE(QDir().mkdir(t->storePath() + "-wal"));
         },
         QStringLiteral("« Memo.mdb-wal », trouvé à côté de la base de mémos « Memo.mdb », n'est "
                        "pas un journal de cette base : elle n'est pas ouverte, et les fichiers "
                        "sont laissés tels quels.")},
        {"damaged store, write-ahead journal",
         [](StoreOpening* t) {
             // WAL mode but closed normally, so no journal is left and the message is the same as
             // for a store in rollback mode.
             t->createFilledStore("WAL");
             t->damageMemosPage();
         },
         QStringLiteral("La base de mémos « Memo.mdb » est endommagée : elle ne peut pas être "
                        "ouverte.")},
        {"folder in place of the file",
         [](StoreOpening* t) { ASSERT_TRUE(QDir().mkdir(t->storePath())); },
         QStringLiteral("« %1 » n'est pas un fichier de base de mémos.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two cases put a folder where a file belongs. rmdir removes it only if empty and does
        // nothing to a file, and the file removal below does the reverse.
        QDir().rmdir(storePath());
        QDir().rmdir(storePath() + "-wal");
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(storePath() + suffix);
        c.make(this);
        // Far enough in the past for a write to show in the modification time.
        if (QFile::exists(storePath()))
            ::utimensat(AT_FDCWD, QFile::encodeName(storePath()).constData(),
                        std::array<timespec, 2>{timespec{1000000, 0}, timespec{1000000, 0}}.data(),
                        0);
        // Taken after the modification time was set back, so even a write that leaves the same
        // bytes shows up.
        const Snapshot before = snapshot(storePath());
        // The journals are read separately, as their contents have to be compared as well as the
        // store's.
        const QByteArray journalBefore = TempFolder::read(storePath() + "-wal");
        const QByteArray rollbackBefore = TempFolder::read(storePath() + "-journal");
        const vb::Error error = openFailure();
        EXPECT_EQ(error.number(), ado::adErrProvider);
        EXPECT_EQ(error.source(), QStringLiteral("ADODB.Connection"));
        // The path is filled in only where %1 is still there: QString::arg warns when it finds no
        // marker, and the version case has already filled in its own numbers.
        EXPECT_EQ(error.description(),
                  c.description.contains("%1") ? c.description.arg(storePath()) : c.description);
        Snapshot after = snapshot(storePath());
        // The index of a write-ahead journal that the engine makes to read it
        // holds nothing of the store.
        if (!before.entries.contains("Memo.mdb-shm"))
            after.entries.removeOne("Memo.mdb-shm");
        EXPECT_EQ(after.entries, before.entries);
        EXPECT_EQ(after.modified, before.modified);
        EXPECT_TRUE(after.bytes == before.bytes);
        EXPECT_TRUE(TempFolder::read(storePath() + "-wal") == journalBefore);
        EXPECT_TRUE(TempFolder::read(storePath() + "-journal") == rollbackBefore);
    }
}

// The counterpart of the refusals above: a journal that does belong to its store is applied, in
// both journal modes.
TEST_F(StoreOpening, JournalsLeftByACrashOfTheStoreItselfAreTakenIn) {
    // The program's own: a write-ahead journal with a change not yet copied
    // into the file.
    createFilledStore("WAL");
    leaveJournal();
    {
        // The inner scope closes the connection before the files are checked.
        auto connection = open();
        clsDataSource source;
        source.setConnect(connection);
        const auto themes = source.Lire("sp_Theme_GetAll", {});
        EXPECT_EQ(themes->Fields().Item(QStringLiteral("NomTheme")).Value().asString(), "B");
    }
    // Closing the last connection copied the journal into the file and removed it.
    EXPECT_FALSE(QFileInfo::exists(storePath() + "-wal"));

    // A store kept by rollback journal, as another program left it when it
    // died in the middle of a change: part of the change in the file, the
    // pages as they were in the journal.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(storePath() + suffix);
    createFilledStore("DELETE");
    // Kept to prove, further down, that part of the change really reached the file.
    const QByteArray original = TempFolder::read(storePath());
    RawConnection db(storePath());
    // With a cache of two pages SQLite has to write changed pages into the file before the commit,
    // after saving the old ones in the journal.
    ASSERT_EQ(db.exec("PRAGMA cache_size = 2; BEGIN; UPDATE Memos SET Memo = 'changé', "
                      "IdTheme = 2 WHERE IdMemo % 3 = 0"),
              SQLITE_OK);
    // File and journal are both read while the transaction is open; together they are what a crash
    // at this moment would leave.
    const QByteArray halfWritten = TempFolder::read(storePath());
    const QByteArray journal = TempFolder::read(storePath() + "-journal");
    // The rollback restores the file and deletes the journal, and closing frees the locks, so the
    // saved pair can then be written over them.
    db.exec("ROLLBACK");
    db.close();
    // If the two were equal, the update would have stayed in memory and the rest would pass
    // without testing anything.
    ASSERT_FALSE(halfWritten == original);
    folder.write("Memo.mdb", halfWritten);
    folder.write("Memo.mdb-journal", journal);
    {
        auto connection = open();
        clsDataSource source;
        source.setConnect(connection);
        // The interrupted update had begun moving the 66 memos whose number is divisible by 3 to
        // theme 2. Finding 200 in theme 1 and none in theme 2 shows it was undone whole.
        EXPECT_EQ(source.Lire("sp_memo_getall", {vb::Variant(qint32(1))})->RecordCount(), 200);
        EXPECT_EQ(source.Lire("sp_memo_getall", {vb::Variant(qint32(2))})->RecordCount(), 0);
    }
    EXPECT_EQ(RawStore::value(storePath(), "PRAGMA integrity_check"), "ok");
    // Nothing is left of the journal or of the copy on which it was tried first.
    EXPECT_EQ(snapshot(storePath()).entries, QStringList({"Memo.mdb", "config", "data"}));
}

namespace {

// File access as an ordinary user for as long as it lives: the superuser's
// rights would let it write any file whatever its mode. Only this thread's
// file-system identity changes.
class OrdinaryUser {
public:
    // Serves as both user and group number. It has to differ from 0 for the file permissions to
    // apply.
    static constexpr uid_t user = 65534;
    // When the tests already run as an ordinary user, the constructor and destructor change
    // nothing.
    static bool needed() { return ::geteuid() == 0; }
    OrdinaryUser() {
        if (needed()) {
            ::setfsgid(user);
            ::setfsuid(user);
        }
    }
    ~OrdinaryUser() {
        // Going back to 0 restores the right to change files owned by others, which the test needs
        // for its own cleanup.
        if (needed()) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    // Not copyable: the destructor of a copy would give the superuser's rights back too early.
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;
};

} // namespace

// A store that can be read but not written is refused at opening instead of failing at the first
// change. The file and its folder are tested apart, because SQLite also has to create journals in
// the folder.
TEST_F(StoreOpening, UnwritableStoresAreRefusedBeforeAnythingIsWritten) {
    const QString readOnly =
        QStringLiteral("La base de mémos « Memo.mdb » ne peut pas être modifiée (fichier en "
                       "lecture seule, système de fichiers en lecture seule ou fichier d'un autre "
                       "utilisateur) : elle n'est pas ouverte.");
    const QString readOnlyFolder =
        QStringLiteral("Le dossier « %1 » de la base de mémos n'accepte pas l'écriture : le "
                       "journal de la base ne peut pas y être créé, elle n'est pas ouverte.")
            .arg(folder.path());
    const struct {
        const char* what;
        const char* journal;
        mode_t fileMode;
        mode_t folderMode;
        // True when the store belongs to the superuser while an ordinary user opens it.
        bool otherOwner;
        QString description;
    } cases[] = {
        {"read-only file", "WAL", 0444, 0700, false, readOnly},
        {"read-only file, rollback journal", "DELETE", 0444, 0700, false, readOnly},
        {"read-only folder", "WAL", 0600, 0500, false, readOnlyFolder},
        {"read-only folder, rollback journal", "DELETE", 0600, 0500, false, readOnlyFolder},
        {"file of another user, readable by all", "WAL", 0644, 0700, true, readOnly},
    };
    const QByteArray top = QFile::encodeName(folder.path());
    const QByteArray store = QFile::encodeName(storePath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && !OrdinaryUser::needed()) {
            // Giving a file to another user takes the superuser.
            std::cout << "not run without the superuser's rights: " << c.what << '\n';
            continue;
        }
        // Works because the previous case set the folder back to 0700 before ending.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + suffix);
        createFilledStore(c.journal);
        if (OrdinaryUser::needed()) {
            // The folder, too, goes to the ordinary user, who could not even enter it at mode 0700
            // otherwise.
            ASSERT_EQ(::chown(top.constData(), OrdinaryUser::user, OrdinaryUser::user), 0);
            const uid_t owner = c.otherOwner ? 0 : OrdinaryUser::user;
            ASSERT_EQ(::chown(store.constData(), owner, owner), 0);
        }
        // Permissions are reduced last, since creating and filling the store needs them, and the
        // snapshot below is taken after that.
        ASSERT_EQ(::chmod(store.constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(top.constData(), c.folderMode), 0);
        const Snapshot before = snapshot(storePath());

        // Declared outside the block, so that the ordinary identity has ended before the checks
        // and the chmod that follow.
        vb::Error error(0, QString(), QString());
        {
            OrdinaryUser ordinary;
            error = openFailure();
        }
        EXPECT_EQ(error.number(), ado::adErrProvider);
        EXPECT_EQ(error.source(), QStringLiteral("ADODB.Connection"));
        EXPECT_EQ(error.description(), c.description);
        // Gives the folder its write permission back, which the next case needs to delete the
        // store.
        ASSERT_EQ(::chmod(top.constData(), 0700), 0);
        const Snapshot after = snapshot(storePath());
        EXPECT_EQ(after.entries, before.entries);
        EXPECT_EQ(after.modified, before.modified);
        EXPECT_TRUE(after.bytes == before.bytes);

        // Once writable again, the same store opens.
        ASSERT_EQ(::chmod(store.constData(), 0600), 0);
        {
            OrdinaryUser ordinary;
            // This store still belongs to the superuser, and mode 0600 keeps the ordinary user
            // out, so there is no reopening to test.
            if (c.otherOwner)
                continue;
            EXPECT_EQ(open()->State(), ado::adStateOpen);
        }
    }
}

// The provider and the file name are checked in the connection string itself; a string lacking
// either is refused with a message saying which one.
TEST_F(StoreOpening, ProviderIsChosenByName) {
    createStore();
    const struct {
        QString connection;
        qint32 number;
        QString description;
    } cases[] = {
        {QStringLiteral("Provider=SQLOLEDB;Data Source=%1\\Memo.mdb"), ado::adErrProviderNotFound,
         QStringLiteral("Le fournisseur « SQLOLEDB » est introuvable : seul le fournisseur "
                        "« Microsoft.Jet.OLEDB.4.0 » est disponible.")},
        {QStringLiteral("Data Source=%1\\Memo.mdb"), ado::adErrProviderNotFound,
         QStringLiteral("La chaîne de connexion ne nomme aucun fournisseur (Provider).")},
        {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False"),
         ado::adErrProvider,
         QStringLiteral("La chaîne de connexion ne nomme aucun fichier de base de données (Data "
                        "Source).")},
    };
    for (const auto& c : cases) {
        ado::Connection connection;
        try {
            // replace() and not arg(), because the last string has no %1 and arg() would warn
            // about it.
            connection.Open(QString(c.connection).replace("%1", folder.path()));
            ADD_FAILURE() << c.connection.toStdString();
        } catch (const vb::Error& error) {
            EXPECT_EQ(error.number(), c.number);
            EXPECT_EQ(error.description(), c.description);
        }
    }
    // Keys in any case, quoted values, and slashes of either kind.
    ado::Connection connection;
    connection.Open(
        QStringLiteral(" provider = microsoft.jet.oledb.4.0 ; DATA SOURCE=\"%1/Memo.mdb\"")
            .arg(folder.path()));
    EXPECT_EQ(connection.State(), ado::adStateOpen);
    EXPECT_EQ(open()->State(), ado::adStateOpen);
    // The string is given back as it was set, not rewritten from its parsed parts.
    EXPECT_EQ(open()->ConnectionString(), connectionString());
    // Opening a connection that is already open is an error and not a silent reopening.
    EXPECT_THROW(connection.Open(), vb::Error);
}

// Covers the permissions of a new store and the three refusals of createEmpty: a file in the way,
// an old journal, a missing folder.
TEST_F(StoreOpening, NewStoreIsPrivateAndNeverReplacesAFile) {
    // With a umask of 0 nothing is masked out, so the 0600 found below comes from the creation
    // itself and not from the environment.
    const mode_t previous = ::umask(0);
    createStore();
    ::umask(previous);
    EXPECT_EQ(fileMode(storePath()), 0600);
    EXPECT_EQ(snapshot(storePath()).entries, QStringList({"Memo.mdb", "config", "data"}));
    {
        // The journal and its index exist only while the store is open, so their modes are read
        // inside this scope. They hold memo text too, hence the same restriction.
        auto connection = open();
        EXPECT_EQ(fileMode(storePath() + "-wal"), 0600);
        EXPECT_EQ(fileMode(storePath() + "-shm"), 0600);
    }
    // Nothing is left beside the store once it is closed.
    EXPECT_EQ(snapshot(storePath()).entries, QStringList({"Memo.mdb", "config", "data"}));

    const QString other = folder.write("notes.txt", "à garder");
    QString error;
    EXPECT_FALSE(MemoStore::createEmpty(other, &error));
    EXPECT_EQ(error,
              QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé.").arg(other));
    EXPECT_EQ(TempFolder::read(other), QByteArray("à garder"));

    // A journal left by a store that is gone would be replayed into the new one.
    const QString fresh = folder.file("Nouveau.mdb");
    // Only the journal exists; the store it belonged to does not, so the refusal cannot come from
    // the check on an existing file.
    folder.write("Nouveau.mdb-wal", "reste");
    EXPECT_FALSE(MemoStore::createEmpty(fresh, &error));
    EXPECT_EQ(error, QStringLiteral("Le journal « %1-wal » d'une ancienne base se trouve à côté : "
                                    "la base de mémos n'est pas créée.")
                         .arg(fresh));
    EXPECT_FALSE(QFile::exists(fresh));

    // The parent folder is missing; createEmpty reports it and does not create it.
    const QString nowhere = folder.file("absent/Memo.mdb");
    EXPECT_FALSE(MemoStore::createEmpty(nowhere, &error));
    EXPECT_EQ(error, QStringLiteral("Impossible de créer la base de mémos « %1 » : dossier "
                                    "introuvable.")
                         .arg(nowhere));
}

// Fixes the exit codes a script can rely on: 0 for a store created, 1 for a file already there, 2
// for a missing argument.
TEST_F(StoreOpening, MakestoreCreatesOnlyAbsentStores) {
    QProcess tool;
    tool.start(QStringLiteral(MAKESTORE_PATH), {storePath()});
    ASSERT_TRUE(tool.waitForFinished());
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(open()->State(), ado::adStateOpen);

    // Gives the store contents that a freshly created one would lack, so a replacement would show
    // in the snapshot.
    RawStore::exec(storePath(), "INSERT INTO Themes VALUES (1, 'garde', 1)");
    const Snapshot before = snapshot(storePath());
    tool.start(QStringLiteral(MAKESTORE_PATH), {storePath()});
    ASSERT_TRUE(tool.waitForFinished());
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(snapshot(storePath()) == before);

    tool.start(QStringLiteral(MAKESTORE_PATH), {});
    ASSERT_TRUE(tool.waitForFinished());
    EXPECT_EQ(tool.exitCode(), 2);
}

// The opening converts a store found in another journal mode, and sets what SQLite keeps per
// connection instead of in the file.
TEST_F(StoreOpening, OpeningSetsDurableJournalling) {
    createStore();
    RawStore::exec(storePath(), "PRAGMA journal_mode = DELETE");
    auto connection = open();
    EXPECT_EQ(RawStore::value(storePath(), "PRAGMA journal_mode"), "wal");
    // Per-connection settings, read on the provider's own handle.
    sqlite3* db = connection->provider(QString()).handle();
    sqlite3_set_authorizer(db, nullptr, nullptr);
    // Gives the first column as a number, or -1 if there is no row. If preparing fails the
    // statement stays null: sqlite3_step then returns an error and sqlite3_finalize does nothing.
    auto setting = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        const int value =
            sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    };
    EXPECT_EQ(setting("PRAGMA synchronous"), 2); // FULL
    EXPECT_EQ(setting("PRAGMA foreign_keys"), 1);
}

// A write that fails halfway must leave the old content, no open transaction and a connection that
// still works.
TEST_F(StoreOpening, FailedWriteIsRolledBackAndRaised) {
    createStore();
    auto connection = open();
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire("sp_Theme_Insert", {vb::Variant("A")});
    source.Ecrire("sp_Memo_Insert",
                  {vb::Variant(qint16(1)), vb::Variant("m"), vb::Variant("avant ")});

    // A full disk, as the store sees it: no page may be added.
    sqlite3* db = connection->provider(QString()).handle();
    sqlite3_set_authorizer(db, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
    try {
        source.Ecrire("sp_Memo_Upd_Contenu",
                      {vb::Variant(QString(200000, 'x')), vb::Variant(qint16(1))});
        ADD_FAILURE() << "written";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.source(), "ADODB.Command");
        EXPECT_EQ(error.description(),
                  "Le disque est plein : la modification n'a pas été enregistrée.");
    }
    // 1 means that no transaction is open; a failed write left unfinished would give 0 and keep
    // the store locked.
    EXPECT_EQ(sqlite3_get_autocommit(db), 1);
    // Read through a separate connection, so this is what was committed and not what the failed
    // one may hold in memory.
    EXPECT_EQ(RawStore::value(storePath(), "SELECT Memo FROM Memos"), "avant ");
    // The connection goes on working.
    EXPECT_EQ(source.Ecrire("sp_Memo_Rename", {vb::Variant("n"), vb::Variant(qint16(1))}), 1);
}

TEST_F(StoreOpening, BusyStoreMakesAWriteWaitThenFail) {
    createStore();
    auto connection = open();
    RawConnection other(storePath());
    // Takes the write lock without changing anything, as another program in the middle of a write
    // would.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);

    clsDataSource source;
    source.setConnect(connection);
    QElapsedTimer timer;
    timer.start();
    try {
        source.Ecrire("sp_Theme_Insert", {vb::Variant("A")});
        ADD_FAILURE() << "written";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.description(),
                  "La base de mémos est occupée par un autre programme : la modification n'a pas "
                  "pu être faite. Réessayez dans un instant.");
    }
    // The lower bound shows that the write waited for the lock before giving up, the upper one
    // that it does not hang.
    EXPECT_GE(timer.elapsed(), 1800);
    EXPECT_LT(timer.elapsed(), 6000);
    // Reading does not wait.
    timer.restart();
    // In WAL mode readers are not held up by a writer. The count of 0 also shows that the failed
    // insert left nothing.
    EXPECT_EQ(source.Lire("sp_Theme_GetAll", {})->RecordCount(), 0);
    EXPECT_LT(timer.elapsed(), 1000);

    other.exec("COMMIT");
    other.close();
    EXPECT_EQ(source.Ecrire("sp_Theme_Insert", {vb::Variant("A")}), 1);
}

TEST_F(StoreOpening, EachWriteIsOneImmediateTransaction) {
    createStore();
    auto connection = open();
    // Collects the first two words of each statement, in the order they start. The trace is
    // installed after the opening, so the opening's own statements are not in it.
    QStringList statements;
    sqlite3_trace_v2(
        connection->provider(QString()).handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void* text) {
            // A trigger's program, traced as a comment, runs within the
            // statement that fired it.
            if (std::strncmp(static_cast<const char*>(text), "--", 2) == 0)
                return 0;
            // The expanded text is allocated by SQLite and has to be freed with sqlite3_free.
            // Keeping two words turns an insert into "INSERT INTO", whatever its values.
            char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
            static_cast<QStringList*>(context)->append(QString::fromUtf8(sql).section(' ', 0, 1));
            sqlite3_free(sql);
            return 0;
        },
        &statements);
    clsDataSource source;
    source.setConnect(connection);
    source.Ecrire("sp_Theme_Insert", {vb::Variant("A")});
    // The stored text is looked up before the transaction starts. BEGIN IMMEDIATE takes the write
    // lock at once, so a busy store shows before anything is changed.
    EXPECT_EQ(statements,
              QStringList({"SELECT TexteSql", "BEGIN IMMEDIATE", "INSERT INTO", "COMMIT"}));
    statements.clear();
    // The variable is needed although it is not read again: it keeps the result alive for the
    // second read below.
    const auto held = source.Lire("sp_Theme_GetAll", {});
    // A read takes no transaction; the store's version tells whether a result
    // still held can be given again.
    EXPECT_EQ(statements,
              QStringList({"SELECT TexteSql", "PRAGMA data_version", "SELECT IdTheme,"}));
    statements.clear();
    source.Lire("sp_Theme_GetAll", {});
    // No SELECT on the themes this time: the version has not moved, so the result still held is
    // given again.
    EXPECT_EQ(statements, QStringList({"SELECT TexteSql", "PRAGMA data_version"}));
}

// The counterpart of the look-alike names refused above: the statistics table that SQLite itself
// creates is accepted.
TEST_F(StoreOpening, StoreAnalysedByAnOutsideToolStillOpens) {
    createStore();
    RawStore::exec(storePath(), "ANALYZE");
    // Confirms that ANALYZE did create the table, even on a store with no memos, so the opening
    // has something to accept.
    ASSERT_EQ(RawStore::value(storePath(),
                              "SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'"),
              "1");
    EXPECT_EQ(open()->State(), ado::adStateOpen);
}
