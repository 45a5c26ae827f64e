// A program killed at any change to its store while it sends or applies
// loses no change, shows either what it had or what it applied, and sends
// nothing twice in a way that matters: the next run does what was left.

#include "SyncComputer.h"

#include "support/RawStore.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Each test prepares a store, closes it, and keeps a copy of its files. A first run of the step to
// its end counts the points where it can be killed; then each point gets a run from the same copy,
// followed by a normal run that must finish the work.
class SyncKill : public ::testing::Test {
public:
    QString shared() const { return folder.file(QStringLiteral("partage")); }

    // The step in a process of its own; its exit status and what it printed.
    std::pair<int, int> step(const QString& program, const char* what, int point = 0) {
        QProcess tool;
        // Without a point the tool runs to its end and prints how many points it passed; with one,
        // it is to die there. Points count from 1, so 0 can mean none.
        QStringList arguments{program, shared(), QString::fromLatin1(what)};
        if (point > 0)
            arguments << QString::number(point);
        tool.start(QStringLiteral(SYNCSTEP_PATH), arguments);
        EXPECT_TRUE(tool.waitForFinished(60000));
        // Output that is no number becomes 0, which the callers' check on the number of points
        // catches.
        return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()).trimmed().toInt()};
    }

    // The store's files, to be put back as they were before each kill.
    static QList<QPair<QString, QByteArray>> files(const QString& program) {
        QList<QPair<QString, QByteArray>> found;
        // SQLite can keep committed changes in the -wal file, so the main file alone might lack
        // the latest ones. The files are copied together, with the store closed.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString path = program + QStringLiteral("/Memo.mdb") + QLatin1String(suffix);
            if (QFile::exists(path))
                found.append({path, TempFolder::read(path)});
        }
        return found;
    }
    // All three are removed first, even those with no copy: a -wal left by a killed run doesn't
    // belong with the restored main file, and SQLite could replay it there.
    static void putBack(const QString& program, const QList<QPair<QString, QByteArray>>& kept) {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(program + QStringLiteral("/Memo.mdb") + QLatin1String(suffix));
        for (const auto& [path, bytes] : kept) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    }
    QStringList batchFiles() const {
        QStringList found;
        // Subfolders are searched because each computer's batches lie in a folder of its own.
        QDirIterator it(shared(), {QStringLiteral("*.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }

    TempFolder folder;
};

} // namespace

TEST_F(SyncKill, AKillAtEveryStepOfApplyingLeavesTheStoreBeforeOrAfterAndTheNextRunAppliesIt) {
    QDir().mkpath(shared());
    SyncComputer a(folder.file(QStringLiteral("A")), QStringLiteral("A"), shared());
    auto b = std::make_unique<SyncComputer>(folder.file(QStringLiteral("B")), QStringLiteral("B"),
                                            shared());
    // Both start before A has anything, so what A adds next is still waiting for B when the kills
    // begin.
    a.start();
    b->start();
    const qint32 home = a.addTheme(QStringLiteral("Maison"));
    a.addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    a.addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser"));
    a.send();
    // B has a save of its own not yet sent: it goes into the history first.
    const qint32 own = b->addTheme(QStringLiteral("Travail"));
    b->addMemo(own, QStringLiteral("Réunion"), QStringLiteral("lundi"));
    const QString program = b->folder;
    // Closes the store before its files are copied and another process opens it. The path was
    // taken just above, as b is gone after this.
    b.reset();
    // The reopened computer is a temporary, closed at the end of this statement and so before the
    // copy.
    const QStringList before = SyncComputer::reopen(program, "B", shared())->shown();
    const auto kept = files(program);

    const auto [status, points] = step(program, "receive");
    ASSERT_EQ(status, 0);
    ASSERT_GT(points, 2);
    const QStringList after = SyncComputer::reopen(program, "B", shared())->shown();
    // If they were equal, the check for one or the other in the loop would prove little.
    ASSERT_NE(after, before);
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(QStringLiteral("killed at %1 of %2").arg(point).arg(points).toStdString());
        putBack(program, kept);
        // 137 is 128 + 9, the status a shell gives for a process ended by SIGKILL. Any other
        // status means the kill did not happen at this point.
        EXPECT_EQ(step(program, "receive", point).first, 137);
        auto again = SyncComputer::reopen(program, "B", shared());
        const QStringList found = again->shown();
        // A store holding only part of what was applied matches neither list.
        EXPECT_TRUE(found == before || found == after)
            << found.join(QLatin1Char('|')).toStdString();
        // When the kill came after the changes were saved, this must leave them as they are.
        again->receive();
        EXPECT_EQ(again->shown(), after);
        // And B's own save still reaches A.
        again->send();
        // Closed before the next round replaces the files under it.
        again.reset();
    }
    a.receive();
    EXPECT_EQ(a.shown(), after);
}

TEST_F(SyncKill, AKillAtEveryStepOfSendingLosesNoChangeAndDoublesNothing) {
    QDir().mkpath(shared());
    auto a = std::make_unique<SyncComputer>(folder.file(QStringLiteral("A")), QStringLiteral("A"),
                                            shared());
    a->start();
    const qint32 home = a->addTheme(QStringLiteral("Maison"));
    a->addMemo(home, QStringLiteral("Courses"), QStringLiteral("pain"));
    a->send();
    a->edit(a->memo(QStringLiteral("Courses")), QStringLiteral("pain, lait"));
    a->addMemo(home, QStringLiteral("Plantes"), QStringLiteral("arroser"));
    const QStringList expected = a->shown();
    const QString program = a->folder;
    a.reset();
    const auto kept = files(program);
    // The batch of the first send is part of the starting state: the kept store already counts it
    // as sent.
    const QStringList sentBefore = batchFiles();
    const auto clearSent = [&] {
        for (const QString& file : batchFiles())
            if (!sentBefore.contains(file))
                QFile::remove(file);
    };

    const auto [status, points] = step(program, "send");
    ASSERT_EQ(status, 0);
    ASSERT_GT(points, 2);
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(QStringLiteral("killed at %1 of %2").arg(point).arg(points).toStdString());
        putBack(program, kept);
        // The folder must go back along with the store, or batches from the previous round would
        // stand in for those this round should write.
        clearSent();
        EXPECT_EQ(step(program, "send", point).first, 137);
        SyncComputer::reopen(program, "A", shared())->send();
        // A computer that reads everything now has every change, once.
        const QString reader = folder.file(QStringLiteral("lecteur%1").arg(point));
        // A new folder for each point, so this computer starts empty and reads the first batch as
        // well as the later ones.
        SyncComputer c(reader, QStringLiteral("C"), shared());
        c.start();
        EXPECT_EQ(c.shown(), expected);
        // A batch left half written under its final name would be reported here.
        EXPECT_TRUE(c.engine->takeReports().isEmpty());
    }
}
