// When the store's every page is read: at an opening only when the file may
// have changed since the program last closed it, and once a day beside the
// window, where damage found stops the writes.

#include "StoreFileFixture.h"
#include "support/RawConnection.h"

#include "data/DayCopy.h"
#include "data/StoreBackup.h"
#include "data/StoreCloseRecord.h"
#include "data/ado/FileSignature.h"
#include "data/ado/SqliteProvider.h"
#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed date handed to DayCopy, so that which copy counts as the day's does not depend on when
// the tests run.
const QDate day(2024, 3, 5);

// Each test starts from a freshly filled store and judges an opening by two signs: whether the
// provider says it checked every page, and whether a close record lies beside the store before and
// after.
class StoreCheck : public StoreFileFixture {
public:
    void SetUp() override {
        // The tables must exist before the rows go in. The rows are put in through RawStore, not
        // through the program's own connection, so the store starts with no close record; the
        // first test counts on that.
        createStore();
        // Memos of about 500 bytes make a store of about a hundred pages;
        // one long memo in a theme of its own spans pages of its own.
        RawStore::exec(storePath(),
                       QStringLiteral("INSERT INTO Themes VALUES (1, 'Maison', 1), (2, 'Archives', "
                                      "2); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                      "FROM n WHERE i < 600) INSERT INTO Memos SELECT i, 1, "
                                      "'memo ' || i, printf('%.500c', 'x'), '2000-01-01 00:00:00', "
                                      "'2000-01-01 00:00:00', i FROM n; INSERT INTO Memos VALUES "
                                      "(601, 2, 'long', printf('%.40000c', 'y'), '2000-01-01 "
                                      "00:00:00', '2000-01-01 00:00:00', 1)"));
        QString error;
        ASSERT_TRUE(StoreBackup().makeFolder(&error)) << error.toStdString();
    }

    // Holds the connection along with what was measured, so a test can go on using the same
    // opening. A test that only wants the flag lets the whole value go at the end of the
    // statement.
    struct Opening {
        std::shared_ptr<ado::Connection> connection;
        bool everyPage = false;
        // Pages the engine read from the file during the opening.
        int pagesRead = 0;
    };
    Opening opening() const {
        Opening opened;
        opened.connection = open();
        ado::SqliteProvider& provider = opened.connection->provider(QString());
        opened.everyPage = provider.checkedEveryPage();
        int highest = 0;
        // The engine counts the pages it had to fetch because its cache lacked them, from the
        // start of this connection. Asked before any statement of the test, the figure covers the
        // opening alone. The last argument, 0, leaves the counter running; the highest value is
        // not kept for this counter.
        sqlite3_db_status(provider.handle(), SQLITE_DBSTATUS_CACHE_MISS, &opened.pagesRead,
                          &highest, 0);
        return opened;
    }
    void openAndClose() const { open()->Close(); }

    int pageCount() const { return RawStore::value(storePath(), "PRAGMA page_count").toInt(); }
    QByteArray record() const { return StoreCloseRecord(storePath()).read(); }

    // The first page of the long memo's overflow chain, which no opening
    // reads: its first four bytes name the next page of the chain.
    void breakOverflowChain() const {
        // The short memos, about 500 bytes each, fit inside their pages, so the overflow pages of
        // Memos belong to the long memo. With no such page the value becomes 0, which the
        // assertion below stops; it also keeps page 1, with the file header, from being
        // overwritten.
        const int page = RawStore::value(storePath(), "SELECT min(pageno) FROM dbstat WHERE name = "
                                                      "'Memos' AND pagetype = 'overflow'")
                             .toInt();
        const int size = RawStore::value(storePath(), "PRAGMA page_size").toInt();
        ASSERT_GT(page, 1);
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Pages are numbered from 1: page 50 of 4096 bytes starts at 49 * 4096 = 200704. The cast
        // comes before the product so that it is computed in 64 bits.
        file.seek(qint64(page - 1) * size);
        // Four 0xff bytes name page 4294967295, far past the end of the file, so a check that
        // follows the chain cannot miss it. The bytes reach the file at the latest when the QFile
        // is destroyed on return.
        file.write(QByteArray(4, '\xff'));
    }

    // Writes by the program's own path, a stored procedure run through clsDataSource, since that
    // path is the one that must drop the close record and, once damage is known, refuse.
    static void addTheme(const std::shared_ptr<ado::Connection>& connection, const QString& name) {
        clsDataSource source;
        source.setConnect(connection);
        source.Lire(QStringLiteral("sp_Theme_Insert"), {name});
    }
    static qint32 themes(const std::shared_ptr<ado::Connection>& connection) {
        clsDataSource source;
        source.setConnect(connection);
        return source.Lire(QStringLiteral("sp_Theme_GetAll"), {})->RecordCount();
    }
};

} // namespace

TEST_F(StoreCheck, AStoreClosedCleanlyIsOpenedReadingOnlyItsHeaderAndLayout) {
    const int pages = pageCount();
    // Gives the limit of 10 pages used further down its meaning: a full read could not stay under
    // it.
    ASSERT_GT(pages, 90);
    EXPECT_TRUE(record().isEmpty());

    Opening first = opening();
    EXPECT_TRUE(first.everyPage);
    // A check of the whole store has to fetch each page at least once, so the misses cannot be
    // fewer than the pages.
    EXPECT_GE(first.pagesRead, pages);
    addTheme(first.connection, QStringLiteral("Travail"));
    first.connection->Close();
    EXPECT_TRUE(ado::FileSignature::fromText(record()));

    Opening second = opening();
    EXPECT_FALSE(second.everyPage);
    EXPECT_LT(second.pagesRead, 10) << "of " << pages;
    // Two themes from SetUp and the one added by the first run. Reading them must leave the record
    // in place, as the next expectation shows.
    EXPECT_EQ(themes(second.connection), 3);
    // Written to, the store has no record: a crash now leaves none.
    EXPECT_FALSE(record().isEmpty());
    addTheme(second.connection, QStringLiteral("Loisirs"));
    EXPECT_TRUE(record().isEmpty());
    second.connection->Close();

    // What the last run wrote is in the file as recorded; a run that writes
    // nothing leaves the record as it is.
    const auto inode = [this] {
        // The inode tells a record left alone from one replaced by a new file with the same bytes,
        // which comparing the text cannot. A failed stat gives 0.
        struct stat info;
        return ::stat(QFile::encodeName(StoreCloseRecord(storePath()).filePath()).constData(),
                      &info) == 0
                   ? info.st_ino
                   : 0;
    };
    const QByteArray recorded = record();
    const auto recordFile = inode();
    Opening third = opening();
    EXPECT_FALSE(third.everyPage);
    EXPECT_EQ(themes(third.connection), 4);
    third.connection->Close();
    EXPECT_EQ(record(), recorded);
    EXPECT_EQ(inode(), recordFile);
    EXPECT_FALSE(opening().everyPage);
}

TEST_F(StoreCheck, AnyOtherChangeToTheFileMakesTheOpeningReadEveryPage) {
    // Writes a byte back with its own value, so the content stays identical and only the file's
    // times can betray the write. Offset 24 falls in the 100-byte SQLite header; the other call
    // aims at the first byte of the last page, for pages of 4096 bytes.
    const auto changeByte = [this](qint64 at, bool restoreTimes) {
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(storePath()).constData(), &before), 0);
        const int file = ::open(QFile::encodeName(storePath()).constData(), O_RDWR);
        ASSERT_GE(file, 0);
        char byte = 0;
        ASSERT_EQ(::pread(file, &byte, 1, at), 1);
        ASSERT_EQ(::pwrite(file, &byte, 1, at), 1);
        if (restoreTimes) {
            // Puts back the access and modification times taken before the write. The system sets
            // the status change time itself and futimens cannot choose it, so that time is what
            // still differs.
            const struct timespec times[2]{before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(file, times), 0);
        }
        ::close(file);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool everyPage;
    };
    const QList<Case> cases{
        {"nothing", [] {}, false},
        {"a run killed after a write",
         [this] {
             // Close() is not called: the connection is simply let go at the end of the lambda.
             // With the checkpoint on close turned off, the added theme stays in the write-ahead
             // log instead of being moved into the store.
             auto killed = open();
             addTheme(killed, QStringLiteral("Loisirs"));
             // As a kill leaves it: the journal beside the store.
             sqlite3_db_config(killed->provider(QString()).handle(),
                               SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         },
         true},
        {"a run that wrote nothing and was not closed", [this] { open(); }, false},
        {"another program's commit",
         [this] {
             RawStore::exec(storePath(), "UPDATE Themes SET Rang = Rang + 1 WHERE IdTheme = 2");
         },
         true},
        {"another program's commit while the store is open",
         [this] {
             // The running connection writes nothing itself, yet its close must not vouch for a
             // commit that another program made meanwhile.
             auto running = open();
             RawStore::exec(storePath(), "UPDATE Themes SET Rang = Rang + 1 WHERE IdTheme = 2");
             running->Close();
         },
         true},
        {"a journal left beside it",
         [this] {
             RawConnection other(storePath(), RawConnection::Closing::LeaveJournal);
             EXPECT_EQ(other.exec("UPDATE Themes SET Rang = Rang + 1 WHERE IdTheme = 2"),
                       SQLITE_OK);
         },
         true},
        {"a byte of the header written again as it was", [&changeByte] { changeByte(24, false); },
         true},
        {"a byte of a page written again, its time of change put back",
         [&changeByte, this] { changeByte(qint64(pageCount() - 1) * 4096, true); }, true},
        {"the file replaced by a copy of itself",
         [this] {
             // The copy has the same bytes but is another file with its own inode, and the rename
             // puts it under the store's name in one step.
             ASSERT_TRUE(QFile::copy(storePath(), storePath() + ".copie"));
             ASSERT_EQ(::rename(QFile::encodeName(storePath() + ".copie").constData(),
                                QFile::encodeName(storePath()).constData()),
                       0);
         },
         true},
        {"a record that is not one",
         [this] {
             ASSERT_TRUE(StoreCloseRecord(storePath()).write(record().replace("inode", "x")));
         },
         true},
    };
    // The cases share one store and run in order, each on what the one before left. The clean
    // close at the top of each pass brings a fresh record, so a case does not inherit the distrust
    // caused by the previous one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAndClose();
        // Without a record the next opening would read every page anyway, and the cases that
        // expect it would pass without testing their change.
        ASSERT_FALSE(record().isEmpty());
        c.change();
        EXPECT_EQ(opening().everyPage, c.everyPage);
    }
}

TEST_F(StoreCheck, ARecordIsTakenOnlyExactlyAsItWasWritten) {
    const std::optional<ado::FileSignature> signature = ado::FileSignature::of(storePath());
    ASSERT_TRUE(signature);
    const QByteArray text = signature->text();
    // The unaltered text must be accepted and give the same signature back; otherwise the refusals
    // below would prove nothing about the alterations.
    EXPECT_EQ(ado::FileSignature::fromText(text), signature);
    // The text ends with a line feed, so the split yields an empty last item after the real lines.
    const QList<QByteArray> lines = text.split('\n');
    const auto line = [&lines](int index) { return lines.at(index); };
    struct Case {
        const char* name;
        QByteArray text;
    };
    // Several of these would pass a lenient reader: "taille 409600" turned into "taille 0409600"
    // is still the same number, but no longer the text that was written.
    const QList<Case> cases{
        {"empty", ""},
        {"cut short", text.left(text.size() / 2)},
        {"without its last line feed", text.chopped(1)},
        {"with a line more", text + "taille 1\n"},
        {"of another version", QByteArray(text).replace("fichier 1", "fichier 2")},
        {"with its lines in another order", line(0) + '\n' + line(2) + '\n' + line(1) + '\n' +
                                                line(3) + '\n' + line(4) + '\n' + line(5) + '\n' +
                                                line(6) + '\n'},
        {"with a blank in a number", QByteArray(text).replace(line(3), line(3) + " ")},
        {"with a sign", QByteArray(text).replace("taille ", "taille -")},
        {"with a leading zero", QByteArray(text).replace("taille ", "taille 0")},
        {"with a header cut short", QByteArray(text).replace(line(6), line(6).chopped(2))},
        {"with a header in capitals", QByteArray(text).replace(line(6), line(6).toUpper())},
        {"with CR LF line ends", QByteArray(text).replace("\n", "\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ado::FileSignature::fromText(c.text));
    }
}

TEST_F(StoreCheck, TheFirstStartOfADayReadsEveryPageBesideTheConnection) {
    // An opening that read every page leaves the day's copy unchecked.
    const auto first = open();
    // Made for the day before, so that it does not count as the copy of the day used in the loop
    // below, whose first pass must find none.
    DayCopy afterFullOpening(StoreBackup(), *first, day.addDays(-1));
    // The copy works beside the connection, so its result is read only after waiting for it.
    afterFullOpening.wait();
    EXPECT_FALSE(afterFullOpening.checkedStore());
    // The clean close leaves the record that lets the next opening skip the full read, the
    // condition for the copy to check the store itself.
    first->Close();

    const auto connection = open();
    ASSERT_FALSE(connection->provider(QString()).checkedEveryPage());
    // The first pass makes the day's copy and checks the store; the second finds that copy already
    // there and checks nothing.
    for (const bool firstOfTheDay : {true, false}) {
        SCOPED_TRACE(firstOfTheDay ? "first start of the day" : "a later start");
        testing::internal::CaptureStderr();
        DayCopy copy(StoreBackup(), *connection, day);
        copy.wait();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(copy.checkedStore(), firstOfTheDay);
        EXPECT_TRUE(StoreBackup().hasCopy(day));
    }
}

TEST_F(StoreCheck, DamageFoundBesideTheConnectionStopsItsWritesOnceThePendingOneIsIn) {
    // Leaves a record, so the opening that follows skips the full read. The damage is done only
    // after that opening, which leaves the copy's own check to find it.
    openAndClose();
    const auto connection = open();
    ASSERT_FALSE(connection->provider(QString()).checkedEveryPage());
    breakOverflowChain();

    QStringList steps;
    // The first callback saves what was still pending, through the same connection, and must run
    // while writes are still accepted; the second receives the notice for the user. Both note
    // their turn in steps, which gives the order.
    DayCopy::Damaged damaged{[&] {
                                 steps << QStringLiteral("pending");
                                 addTheme(connection, QStringLiteral("Travail"));
                             },
                             [&](const QString& notice) { steps << notice; }};
    testing::internal::CaptureStderr();
    DayCopy copy(StoreBackup(), *connection, day, damaged);
    copy.wait();
    EXPECT_EQ(QString::fromLocal8Bit(testing::internal::GetCapturedStderr()),
              QStringLiteral("memo : sauvegarde de la base de mémos : copie du jour non faite, la "
                             "base de mémos est endommagée.\n"));
    EXPECT_TRUE(copy.checkedStore());
    // A damaged store pushes no sound copy out.
    EXPECT_FALSE(StoreBackup().hasCopy(day));

    // Told in the thread of the connection, by its events.
    EXPECT_TRUE(steps.isEmpty());
    // Waiting for the copy does not run the callbacks; they arrive as events of this thread.
    // Handling events a second time below shows that the damage is told once only.
    QCoreApplication::processEvents();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0], QStringLiteral("pending"));
    EXPECT_EQ(steps[1], DayCopy::notice(QStringLiteral("Memo.mdb"), StoreBackup().folder()));
    EXPECT_TRUE(steps[1].contains(StoreBackup().folder()));
    EXPECT_TRUE(steps[1].contains(QStringLiteral("memo --restore")));
    QCoreApplication::processEvents();
    EXPECT_EQ(steps.size(), 2);

    const QString refusal =
        QStringLiteral("La base de mémos « Memo.mdb » est endommagée : plus rien n'y est écrit, "
                       "pour ne pas l'abîmer davantage.");
    // Two themes from SetUp and the pending "Travail": the pending write went in, and reading
    // still works after the damage is known.
    EXPECT_EQ(themes(connection), 3);
    try {
        addTheme(connection, QStringLiteral("Loisirs"));
        ADD_FAILURE() << "written";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.description(), refusal);
    }
    try {
        // A transaction is refused at its start, with the same message as a single write, rather
        // than at its first statement.
        connection->BeginTrans();
        ADD_FAILURE() << "transaction begun";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.description(), refusal);
    }
    EXPECT_EQ(themes(connection), 3);

    // No clean close is recorded: the next opening reads every page, and
    // refuses the store.
    connection->Close();
    EXPECT_TRUE(record().isEmpty());
    try {
        open();
        ADD_FAILURE() << "opened";
    } catch (const vb::Error& error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("La base de mémos « Memo.mdb » est endommagée : elle ne peut pas "
                                 "être ouverte."));
    }
}
