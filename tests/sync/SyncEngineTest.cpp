// Two and three computers sharing one folder through the real store: what one
// saves, the others show, and nothing typed anywhere is lost.

#include "SyncComputer.h"

#include "support/RawConnection.h"
#include "support/RawStore.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>

namespace {

// Makes computers that share one folder below a temporary one. Tests build them, start them when
// the story calls for it, and compare what they show after exchange() has passed the files around.
class SyncEngineTest : public ::testing::Test {
public:
    QString shared() const { return folder.file(QStringLiteral("partage")); }
    std::unique_ptr<SyncComputer> computer(const QString& name, const QString& sharedFolder = {},
                                           const QDateTime& clock = {}) {
        // An empty folder means the fixture's common one, and an invalid clock leaves the default
        // of SyncComputer. The program's folder is named after the computer, so two computers in
        // one test need different names. The computer is returned without being started.
        const QString target = sharedFolder.isEmpty() ? shared() : sharedFolder;
        QDir().mkpath(target);
        return clock.isValid()
                   ? std::make_unique<SyncComputer>(folder.file(name), name, target, clock)
                   : std::make_unique<SyncComputer>(folder.file(name), name, target);
    }
    // Every batch file in a shared folder, as "computer/name".
    static QStringList batches(const QString& sharedFolder) {
        // The sort makes the order independent of the file system, which lets tests take the last
        // file or replay the list in a chosen order.
        QStringList found;
        QDirIterator files(sharedFolder, {QStringLiteral("*.json")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            found << QDir(sharedFolder).relativeFilePath(files.next());
        found.sort();
        return found;
    }
    static QString conflictTitle(const QString& title, const QDateTime& when,
                                 const QString& computer) {
        // Must match the engine's title letter for letter, with the time in local time and cut to
        // the minute. An edit by A at 09:03 UTC on 1 December 2026, where local time is UTC, gives
        // "Courses (conflit du 01/12/2026 09:03, A)". Passing the three values in one call keeps a
        // % sign in a title from being replaced.
        return QStringLiteral("%1 (conflit du %2, %3)")
            .arg(title, when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")), computer);
    }

    TempFolder folder;
};

} // namespace

TEST_F(SyncEngineTest, AComputerThatJoinsAddsItsMemosWithoutDoublingThemesOrIdenticalMemos) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    // Both stores are filled before either engine starts, so these memos were written with capture
    // off and have to be found by the start itself.
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    a->addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser"));
    const qint32 hisHome = b->addTheme(QStringLiteral("Maison"));
    const qint32 work = b->addTheme(QStringLiteral("Travail"));
    b->addMemo(hisHome, QStringLiteral("Courses"), QStringLiteral("pain"));
    b->addMemo(hisHome, QStringLiteral("Plantes"), QStringLiteral("rempoter"));
    b->addMemo(work, QStringLiteral("Réunion"), QStringLiteral("lundi"));

    a->start();
    b->start();
    exchange({a.get(), b.get()});
    // The theme both had is matched by name and the memo equal in title and text is kept once.
    // Plantes differs in its text, so both remain under the plain title: these are two memos, not
    // two edits of one.
    const QStringList expected = {
        QStringLiteral("Maison"),
        QStringLiteral("Maison/Courses=pain"),
        QStringLiteral("Maison/Plantes=arroser"),
        QStringLiteral("Maison/Plantes=rempoter"),
        QStringLiteral("Travail"),
        QStringLiteral("Travail/Réunion=lundi"),
    };
    EXPECT_EQ(a->shown(), expected);
    EXPECT_EQ(b->shown(), expected);
    EXPECT_TRUE(a->engine->takeReports().isEmpty());
    EXPECT_TRUE(b->engine->takeReports().isEmpty());
}

TEST_F(SyncEngineTest, EverySaveOfOneComputerReachesTheOthers) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    auto c = computer(QStringLiteral("C"));
    for (SyncComputer* one : {a.get(), b.get(), c.get()})
        one->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    const qint32 work = a->addTheme(QStringLiteral("Travail"));
    // These identifiers belong to A's store and serve in A's steps alone; B and C look up their
    // own by title or name.
    const qint32 list = a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    // All three must know the theme and the memo before the steps, since a look-up that finds
    // nothing gives 0.
    exchange({a.get(), b.get(), c.get()});
    // Each step made by one of them, in turn, on its own local identifiers.
    const struct {
        // Each step builds on the result of the one before, so their order matters, and expected
        // is the whole list after that step rather than the change alone.
        const char* what;
        std::function<void()> step;
        QStringList expected;
    } steps[] = {
        {"content saved",
         [&] { b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait é€")); },
         {"Maison", "Maison/Courses=pain, lait é€", "Travail"}},
        {"memo renamed",
         [&] { c->renameMemo(c->memo(QStringLiteral("Courses")), QStringLiteral("Achats")); },
         {"Maison", "Maison/Achats=pain, lait é€", "Travail"}},
        {"memo moved",
         [&] { a->moveMemo(list, work); },
         {"Maison", "Travail", "Travail/Achats=pain, lait é€"}},
        {"theme renamed",
         [&] { b->renameTheme(b->theme(QStringLiteral("Maison")), QStringLiteral("Chez moi")); },
         {"Chez moi", "Travail", "Travail/Achats=pain, lait é€"}},
        {"memo added",
         [&] {
             // Added to the theme under the name B has just given it, so the look-up also depends
             // on that rename having reached C.
             c->addMemo(c->theme(QStringLiteral("Chez moi")), QStringLiteral("Plantes"),
                        QStringLiteral("arroser"));
         },
         {"Chez moi", "Chez moi/Plantes=arroser", "Travail", "Travail/Achats=pain, lait é€"}},
        {"memo deleted",
         [&] { a->deleteMemo(list); },
         {"Chez moi", "Chez moi/Plantes=arroser", "Travail"}},
        {"theme deleted with its memos",
         [&] { b->deleteTheme(b->theme(QStringLiteral("Chez moi"))); },
         {"Travail"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        // Run after every step, so the next computer works from the current state and no step here
        // is a conflict.
        exchange({a.get(), b.get(), c.get()});
        for (SyncComputer* one : {a.get(), b.get(), c.get()})
            EXPECT_EQ(one->shown(), s.expected) << one->name.toStdString();
    }
    (void)home;
    for (SyncComputer* one : {a.get(), b.get(), c.get()})
        EXPECT_TRUE(one->engine->takeReports().isEmpty());
}

TEST_F(SyncEngineTest, TwoEditsMadeWithoutSeeingEachOtherAreBothKept) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    auto c = computer(QStringLiteral("C"));
    for (SyncComputer* one : {a.get(), b.get(), c.get()})
        one->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    exchange({a.get(), b.get(), c.get()});

    a->edit(a->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    const QDateTime aEdited = a->now;
    // B's clock is put ahead so that its edit is the later one: A edits at 09:03, while B goes
    // from 09:00 to 09:10 and edits at 09:11.
    b->now = b->now.addSecs(600);
    b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, œufs"));
    // C hears of A's before B's, the others the other way round.
    a->send();
    c->receive();
    b->send();
    exchange({a.get(), b.get(), c.get()});

    // The later one stays the memo; the other is beside it, titled after it.
    QStringList expected = {
        QStringLiteral("Maison"),
        QStringLiteral("Maison/Courses=pain, œufs"),
        QStringLiteral("Maison/") + conflictTitle(QStringLiteral("Courses"), aEdited, "A") +
            QStringLiteral("=pain, lait"),
    };
    // The conflict title goes on with a space where the plain one has "=", and a space sorts
    // first, so the list as written above is not yet in the order shown() gives.
    expected.sort();
    for (SyncComputer* one : {a.get(), b.get(), c.get()})
        EXPECT_EQ(one->shown(), expected) << one->name.toStdString();

    // The copy is a memo like any other: edited, it stays one memo everywhere.
    const QString copy = conflictTitle(QStringLiteral("Courses"), aEdited, "A");
    // Edited on C, which typed neither text, to show that the copy can be changed from any of the
    // computers.
    c->edit(c->memo(copy), QStringLiteral("pain, lait, beurre"));
    exchange({a.get(), b.get(), c.get()});
    for (SyncComputer* one : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(one->content(copy), QStringLiteral("pain, lait, beurre"));
        // A copy made separately on each computer, without a common identity, would have spread as
        // further memos; two means that all three hold the same one.
        EXPECT_EQ(one->count(QStringLiteral("Memos")), 2);
    }
}

TEST_F(SyncEngineTest, AMemoEditedOnOneComputerAndDeletedOnAnotherIsKeptWithItsEdit) {
    for (const bool deleterLater : {false, true}) {
        SCOPED_TRACE(deleterLater ? "deleted after the edit" : "deleted before the edit");
        // A folder for each pass, since both use the computer names A and B and would otherwise
        // find the stores of the first pass.
        TempFolder own;
        const QString place = own.file(QStringLiteral("partage"));
        QDir().mkpath(place);
        SyncComputer a(own.file(QStringLiteral("A")), QStringLiteral("A"), place);
        SyncComputer b(own.file(QStringLiteral("B")), QStringLiteral("B"), place);
        a.start();
        b.start();
        const qint32 home = a.addTheme(QStringLiteral("Maison"));
        a.addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
        exchange({&a, &b});
        if (deleterLater)
            a.now = a.now.addSecs(3600);
        // No exchange comes between the deletion and the edit, so neither computer knows of the
        // other's change when it makes its own.
        a.deleteMemo(a.memo(QStringLiteral("Courses")));
        b.edit(b.memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
        exchange({&a, &b});
        // The edit wins over the deletion in both passes, and the memo keeps its plain title: with
        // a single text left there is no need for a conflict copy.
        const QStringList expected = {QStringLiteral("Maison"),
                                      QStringLiteral("Maison/Courses=pain, lait")};
        EXPECT_EQ(a.shown(), expected);
        EXPECT_EQ(b.shown(), expected);
    }
}

TEST_F(SyncEngineTest, AThemeDeletedWhileAMemoWasAddedToItComesBackWithThatMemo) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addTheme(QStringLiteral("Travail"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    exchange({a.get(), b.get()});
    // Deletes the theme with Courses in it while B, not knowing, adds a memo to the same theme.
    a->deleteTheme(home);
    b->addMemo(b->theme(QStringLiteral("Maison")), QStringLiteral("Plantes"),
               QStringLiteral("arroser"));
    exchange({a.get(), b.get()});
    // The theme returns because Plantes needs it, but Courses, which B had not touched, stays
    // deleted. Travail is there to show that an unrelated theme is left alone.
    const QStringList expected = {QStringLiteral("Maison"),
                                  QStringLiteral("Maison/Plantes=arroser"),
                                  QStringLiteral("Travail")};
    EXPECT_EQ(a->shown(), expected);
    EXPECT_EQ(b->shown(), expected);
}

TEST_F(SyncEngineTest, ClocksYearsApartLoseNothingAndTheHistoryDecides) {
    auto early =
        computer(QStringLiteral("A"), {}, QDateTime(QDate(1999, 1, 1), QTime(8, 0), Qt::UTC));
    auto late =
        computer(QStringLiteral("B"), {}, QDateTime(QDate(2031, 6, 1), QTime(8, 0), Qt::UTC));
    early->start();
    late->start();
    const qint32 home = late->addTheme(QStringLiteral("Maison"));
    late->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    exchange({early.get(), late.get()});
    // The computer whose clock is behind edits after it has seen the other's
    // change: its edit follows, whatever the clocks say.
    early->edit(early->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    exchange({early.get(), late.get()});
    // The edit is dated 1999 and the text it replaces 2031. Picking the newest date would have
    // kept "pain"; having seen the earlier change is what counts.
    EXPECT_EQ(late->content(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    // Both edit without seeing each other: both texts are kept.
    early->edit(early->memo(QStringLiteral("Courses")), QStringLiteral("de 1999"));
    late->edit(late->memo(QStringLiteral("Courses")), QStringLiteral("de 2031"));
    exchange({early.get(), late.get()});
    // Which text keeps the plain title is left open here; the test asks that both computers agree
    // and that both texts are there.
    EXPECT_EQ(early->shown(), late->shown());
    const QString all = early->shown().join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("=de 1999"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("=de 2031"))) << all.toStdString();
    EXPECT_EQ(early->count(QStringLiteral("Memos")), 2);
}

TEST_F(SyncEngineTest, FilesArrivingInAnyOrderOrTwiceGiveTheSameMemos) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    const qint32 list = a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    exchange({a.get(), b.get()});
    // A and B now change the same memo without hearing of each other, so the files hold a conflict
    // that every reader has to settle alone.
    a->edit(list, QStringLiteral("pain, lait"));
    a->send();
    b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, œufs"));
    b->addMemo(b->theme(QStringLiteral("Maison")), QStringLiteral("Plantes"),
               QStringLiteral("arroser"));
    b->send();
    a->renameTheme(home, QStringLiteral("Chez moi"));
    a->send();
    const QStringList files = batches(shared());
    // The four are A's first batch, its edit, B's edit together with its new memo, and A's rename.
    // The list is taken before the last exchange, so the readers must reach the result from these
    // alone.
    ASSERT_EQ(files.size(), 4);

    // Readers that get the files one at a time, in every order of a few kinds.
    QList<QStringList> orders = {files, files};
    std::reverse(orders[1].begin(), orders[1].end());
    QStringList interleaved;
    // Takes files alternately from the front and the back. With four files, i = 0, 1, 2, 3 picks
    // 0, 3, 1, 2, so a batch can come well before the ones it follows.
    for (qsizetype i = 0; i < files.size(); ++i)
        interleaved << files.at(i % 2 == 0 ? i / 2 : files.size() - 1 - i / 2);
    orders << interleaved;
    exchange({a.get(), b.get()});
    const QStringList expected = a->shown();
    EXPECT_EQ(b->shown(), expected);
    for (qsizetype k = 0; k < orders.size(); ++k) {
        SCOPED_TRACE(orders.at(k).join(QLatin1Char(' ')).toStdString());
        // Each reader has a shared folder of its own, which holds just the files copied so far; in
        // the common folder it would see all of them at once.
        const QString own = folder.file(QStringLiteral("lecteur%1").arg(k));
        auto reader = computer(QStringLiteral("L%1").arg(k), own);
        reader->start();
        for (const QString& file : orders.at(k)) {
            // The file's path begins with its computer's folder, which the copy would not create.
            QDir().mkpath(QFileInfo(own + QLatin1Char('/') + file).absolutePath());
            ASSERT_TRUE(
                QFile::copy(shared() + QLatin1Char('/') + file, own + QLatin1Char('/') + file));
            reader->receive();
            // The same file again, and again under the sync program's name for
            // a conflict: nothing more.
            reader->receive();
            // The copy still ends in .json but has another name, so knowing the names already read
            // is not enough to recognise it.
            QFile::copy(shared() + QLatin1Char('/') + file,
                        own + QLatin1Char('/') + file +
                            QStringLiteral(".sync-conflict-20261226-101010-ABCDEFG.json"));
        }
        // The conflict copy of the last file was made after the loop's final pass, so one more is
        // needed to read it.
        reader->receive();
        EXPECT_EQ(reader->shown(), expected);
        EXPECT_TRUE(reader->engine->takeReports().isEmpty());
    }
}

TEST_F(SyncEngineTest, AStopBetweenTheStepsOfSendingLosesNothingAndSendsNothingTwice) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    const qint32 list = a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));

    // Saved, and the program ends before anything is prepared.
    a->restart();
    b->receive();
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QStringLiteral("pain"));

    // Prepared in the store, not yet written.
    a->edit(list, QStringLiteral("pain, lait"));
    // Takes the edit out of the outbox without writing a file, which leaves the store as if the
    // program had ended between the two steps.
    a->engine->capture();
    const QStringList before = batches(shared());
    a->restart();
    // Exactly one more file: the prepared batch is written once by the start, neither dropped nor
    // prepared a second time.
    EXPECT_EQ(batches(shared()).size(), before.size() + 1);
    b->receive();
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QStringLiteral("pain, lait"));

    // Written, but the store did not keep that it was: written again, the
    // same bytes under the same name, and applied once.
    a->edit(list, QStringLiteral("pain, lait, beurre"));
    a->send();
    const QString last = shared() + QLatin1Char('/') + batches(shared()).last();
    const QByteArray bytes = TempFolder::read(last);
    // The file's name without its extension is the batch's number, with any leading zeros lost in
    // the conversion to an integer below.
    const QString lot = QFileInfo(last).baseName();
    // Puts the batch back among those waiting to be written. The condition selects the newest
    // change alone, so min and max give the same number, and the batch covers just the last edit.
    RawStore::exec(a->storePath(),
                   QStringLiteral("INSERT INTO SyncEnvoi SELECT %1, min(Numero), max(Numero) "
                                  "FROM SyncChanges WHERE Numero = (SELECT max(Numero) FROM "
                                  "SyncChanges)")
                       .arg(lot.toLongLong()));
    a->restart();
    EXPECT_EQ(TempFolder::read(last), bytes);
    // Two passes over the rewritten file, and B must still have the one memo.
    b->receive();
    b->receive();
    EXPECT_EQ(b->shown(), a->shown());
    EXPECT_EQ(b->count(QStringLiteral("Memos")), 1);
}

TEST_F(SyncEngineTest, ABatchThatCannotBeAppliedChangesNothingAndIsAppliedWholeLater) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    a->addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser"));
    // The theme and both memos go out in one batch, so that a partial result would be visible on
    // B.
    a->send();
    const QStringList before = b->shown();
    {
        // Another program holds the store for writing all along.
        RawConnection other(b->storePath());
        // Takes SQLite's write lock at once instead of at the first write. Reading stays possible,
        // so it is the writing of the batch that fails.
        ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), 0);
        EXPECT_EQ(b->receive(), 0);
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(b->shown(), before);
    // The failure is reported, yet the batch is not counted as received, which is what lets the
    // next call try it again.
    EXPECT_FALSE(b->engine->takeReports().isEmpty());
    // The count is of batches, not of memos: one theme and two memos arrive as 1.
    EXPECT_EQ(b->receive(), 1);
    EXPECT_EQ(b->shown(), a->shown());
}

TEST_F(SyncEngineTest, TheMemoBeingEditedWaitsForItsEditToBeSavedThenFollowsTheRule) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    exchange({a.get(), b.get()});
    const qint32 held = b->memo(QStringLiteral("Courses"));
    // The identifier is B's local one, for the memo open in its editor.
    b->engine->hold(held);
    a->edit(a->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    a->send();
    // The change is put off without being counted, and the text under the user's hands stays as it
    // was.
    EXPECT_EQ(b->receive(), 0);
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QStringLiteral("pain"));
    // The edit is saved, then let go: both texts are kept.
    b->edit(held, QStringLiteral("pain, œufs"));
    b->engine->hold(0);
    exchange({a.get(), b.get()});
    EXPECT_EQ(a->shown(), b->shown());
    EXPECT_EQ(b->count(QStringLiteral("Memos")), 2);
}

TEST_F(SyncEngineTest, AFullListKeepsWhatArrivesAsideAndShowsItWhenThereIsRoom) {
    auto a = computer(QStringLiteral("A"));
    auto b = computer(QStringLiteral("B"));
    a->start();
    b->start();
    const qint32 home = b->addTheme(QStringLiteral("Maison"));
    // A has to know the theme before it can add a memo to it, and it must do so before B's list is
    // filled.
    b->send();
    a->receive();
    // B's list is full, as another program could have made it.
    RawStore::exec(
        b->storePath(),
        QStringLiteral("UPDATE SyncPoste SET Actif = 0; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                       "SELECT i + 1 "
                       "FROM n WHERE i < 32767) INSERT INTO Memos SELECT i, %1, 'plein ' || i, '', "
                       "'2026-01-01 00:00:00', '2026-01-01 00:00:00', i FROM n; UPDATE SyncPoste "
                       "SET Actif = 1")
            .arg(home));
    a->addMemo(a->theme(QStringLiteral("Maison")), QStringLiteral("Courses"),
               QStringLiteral("pain"));
    a->send();
    // The batch counts as received although its memo cannot be shown: it is kept in the store, so
    // the file need not be read again.
    EXPECT_EQ(b->receive(), 1);
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QString());
    const QStringList reports = b->engine->takeReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().contains(QStringLiteral("« Courses »")))
        << reports.first().toStdString();
    // While nothing changes, passes write nothing to the store: no commit
    // wakes its watchers.
    const auto journal = [&] {
        // Both size and time are compared, down to the nanosecond, because SQLite can start again
        // at the beginning of its journal and write without making the file longer.
        struct stat info {};
        ::stat(QFile::encodeName(b->storePath() + QStringLiteral("-wal")).constData(), &info);
        return std::tuple(info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    const auto before = journal();
    int writes = 0;
    for (int pass = 0; pass < 5; ++pass) {
        EXPECT_EQ(b->receive(), 0);
        b->send();
        // Compared with the state before the loop, not with the previous pass, so one write also
        // marks the passes after it: a write in the third pass gives 3.
        if (journal() != before)
            ++writes;
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QString());
    // Still aside after a restart; shown once there is room.
    b->restart();
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QString());
    // Drops whatever the restart reported about the memo still waiting, so that the last check
    // sees reports made after room was found.
    b->engine->takeReports();
    // One row removed frees one identifier, which is enough for the memo kept aside. No new file
    // comes, so the next pass has to take it from the store.
    RawStore::exec(b->storePath(), "DELETE FROM Memos WHERE IdMemo = 7");
    b->receive();
    EXPECT_EQ(b->content(QStringLiteral("Courses")), QStringLiteral("pain"));
    EXPECT_TRUE(b->engine->takeReports().isEmpty());
}

TEST_F(SyncEngineTest, AComputerThatLeavesAndJoinsAgainOrMovesToAnotherFolderDoublesNothing) {
    // The flags combine: stop gives the folder up, restarted reopens the store with a new
    // connection instead of just making a new engine, and newFolder sends both computers
    // elsewhere.
    const struct {
        const char* what;
        // Gives up the folder and stops its program, or not.
        bool stop;
        bool restarted;
        bool newFolder;
    } cases[] = {
        {"given up, then chosen again", true, false, false},
        {"given up, then chosen again after a restart", true, true, false},
        {"moved to another folder", false, false, true},
        {"moved to another folder while not running", false, true, true},
    };
    // Numbers the folders and the computers, as in partage0, A0 and B0, because all cases live
    // below the same temporary folder.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString first = folder.file(QStringLiteral("partage%1").arg(run));
        const QString second = folder.file(QStringLiteral("ailleurs%1").arg(run));
        auto a = computer(QStringLiteral("A%1").arg(run), first);
        auto b = computer(QStringLiteral("B%1").arg(run), first);
        ++run;
        const qint32 home = a->addTheme(QStringLiteral("Maison"));
        a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
        a->addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser"));
        a->start();
        b->start();
        exchange({a.get(), b.get()});
        // Made after the first exchange so that A's store holds a text that came from B. On
        // joining again, A must recognise that memo and not offer it as one of its own.
        b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
        exchange({a.get(), b.get()});
        ASSERT_EQ(a->content(QStringLiteral("Courses")), QStringLiteral("pain, lait"));

        // Leaves the shared folder while the memos stay in the store; the later start joins it
        // again.
        if (c.stop)
            SyncEngine::stop(a->connection);
        if (c.newFolder) {
            // B moves first; A follows, with what it held.
            QDir().mkpath(second);
            // The new folder has no effect until the next start, which gives it to a new engine.
            a->shared = second;
            b->shared = second;
            b->start();
        }
        if (c.restarted)
            a->restart();
        else
            a->start();
        // The second folder began empty, so everything both computers show there was sent again,
        // and must be matched with what the other already holds.
        exchange({a.get(), b.get()});
        const QStringList expected = {QStringLiteral("Maison"),
                                      QStringLiteral("Maison/Courses=pain, lait"),
                                      QStringLiteral("Maison/Plantes=arroser")};
        EXPECT_EQ(a->shown(), expected);
        EXPECT_EQ(b->shown(), expected);
        EXPECT_TRUE(a->engine->takeReports().isEmpty());

        // And from then on both ways.
        b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait, œufs"));
        // One edit on each side, on different memos, so both directions are tested without a
        // conflict.
        a->edit(a->memo(QStringLiteral("Plantes")), QStringLiteral("arroser le lundi"));
        exchange({a.get(), b.get()});
        EXPECT_EQ(a->content(QStringLiteral("Courses")), QStringLiteral("pain, lait, œufs"));
        EXPECT_EQ(b->content(QStringLiteral("Plantes")), QStringLiteral("arroser le lundi"));
        EXPECT_EQ(a->shown(), b->shown());
        EXPECT_EQ(b->count(QStringLiteral("Memos")), 2);
    }
}

TEST_F(SyncEngineTest, TwoComputersJoiningAtOnceDoNotDoubleTheirIdenticalMemos) {
    // Each joins before the other's files have come: the sync program brings
    // them later.
    const QString here = folder.file(QStringLiteral("ici"));
    const QString there = folder.file(QStringLiteral("là"));
    auto a = computer(QStringLiteral("A"), here);
    auto b = computer(QStringLiteral("B"), there);
    for (SyncComputer* one : {a.get(), b.get()}) {
        const qint32 home = one->addTheme(QStringLiteral("Maison"));
        one->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
        // The computer's name is part of this text, so Plantes differs between the two while
        // Courses is identical.
        one->addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser ") + one->name);
        one->start();
    }
    const auto bring = [](const QString& from, const QString& to) {
        QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
            QDir().mkpath(QFileInfo(target).path());
            // QFile::copy does not overwrite, so a file brought in an earlier round has to go
            // first.
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(path, target));
        }
    };
    for (int round = 0; round < 3; ++round) {
        bring(here, there);
        bring(there, here);
        // Reading comes before sending, so whatever a computer has to say about the files just
        // brought goes out in the same round and travels in the next.
        a->receive();
        b->receive();
        a->send();
        b->send();
    }
    // Courses was first announced separately by both, and must end as one memo; the two Plantes
    // differ and both stay.
    const QStringList expected = {QStringLiteral("Maison"), QStringLiteral("Maison/Courses=pain"),
                                  QStringLiteral("Maison/Plantes=arroser A"),
                                  QStringLiteral("Maison/Plantes=arroser B")};
    EXPECT_EQ(a->shown(), expected);
    EXPECT_EQ(b->shown(), expected);

    // Still one memo when it is edited on one of them.
    b->edit(b->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    // The edit travels from B to A, and any answer from A goes back in the same round. Further
    // rounds must then change nothing.
    for (int round = 0; round < 3; ++round) {
        b->send();
        bring(there, here);
        a->receive();
        a->send();
        bring(here, there);
        b->receive();
    }
    EXPECT_EQ(a->content(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    EXPECT_EQ(a->shown(), b->shown());
    // One Courses and two Plantes: had the two copies of Courses kept separate identities, the
    // edit would have reached one of them and left the other beside it.
    EXPECT_EQ(a->count(QStringLiteral("Memos")), 3);
}
