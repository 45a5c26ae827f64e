// A writer killed at any moment while it saves contents loses nothing that the
// store acknowledged, and leaves a sound store that the program opens.

#include "StoreFileFixture.h"
#include "StoreWriterContent.h"

#include "data/clsDataSource.h"
#include "runtime/Error.h"

#include <QProcess>
#include <QThread>
#include <iostream>
#include <random>

namespace {

// The writer receives this same count, so that both sides agree on which memo a given write goes
// to.
constexpr int memoCount = 5;
constexpr int rounds = 200;

class StoreKill : public StoreFileFixture {
protected:
    // Every memo's content through the program's reading query, by identifier.
    QMap<int, QString> contents() {
        // A new connection at each call, so the store is read as at a program start, with whatever
        // journal the killed writer left.
        auto connection = open();
        clsDataSource source;
        source.setConnect(connection);
        QMap<int, QString> found;
        const auto records =
            source.Lire(QStringLiteral("sp_memo_getall"), {vb::Variant(qint32(1))});
        for (; !records->Eof(); records->MoveNext())
            found.insert(records->Fields().Item(0).Value().asLong(),
                         records->Fields().Item(QStringLiteral("Memo")).Value().asString());
        return found;
    }

    QString integrity() const {
        // The check gives one row for each problem found; joining them puts all of them in the
        // failure message, while a sound store gives the single row "ok".
        return RawStore::value(
            storePath(), "SELECT group_concat(integrity_check, '') FROM pragma_integrity_check");
    }
};

} // namespace

// Keeps in memory what the store must hold and compares the two after each kill. The store is not
// made afresh between rounds, so damage from one round would also show in the later ones.
TEST_F(StoreKill, EveryAcknowledgedSaveOutlivesAKillAtAnyMoment) {
    createStore();
    RawStore::exec(storePath(), "INSERT INTO Themes VALUES (1, 'Maison', 1)");
    QMap<int, QString> expected;
    for (int memo = 1; memo <= memoCount; ++memo) {
        const QString content = QStringLiteral("premier contenu %1 ").arg(memo);
        RawStore::exec(storePath(),
                       QStringLiteral("INSERT INTO Memos VALUES (%1, 1, 'm%1', '%2', "
                                      "'2000-01-01 00:00:00', '2000-01-01 00:00:00', %1)")
                           .arg(memo)
                           .arg(content));
        expected.insert(memo, content);
    }

    // Printed so that the delays of a failing run can be drawn again, though the moment of the
    // kill still depends on the machine.
    const unsigned seed = std::random_device()();
    std::cout << "seed " << seed << '\n';
    std::mt19937 random(seed);
    int acknowledged = 0;
    int killedWhileSaving = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(QStringLiteral(STOREWRITER_PATH),
                     {folder.path(), QString::number(round), QString::number(memoCount)});
        ASSERT_TRUE(writer.waitForStarted());
        // Mostly while saves follow one another; now and then while the
        // writer is still opening the store.
        if (random() % 4 != 0) {
            if (writer.waitForReadyRead(5000))
                ++killedWhileSaving;
        }
        QThread::usleep(std::uniform_int_distribution<int>(0, 30000)(random));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());
        // A writer that stopped by itself, for instance on an error, would have ended normally;
        // its error output is then shown.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << writer.readAllStandardError().toStdString();

        // Acknowledged writes are numbered from 1 without a gap. Going through them in order
        // leaves the latest content of each memo in `expected`; with no output, `last` stays 0.
        int last = 0;
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const int write = line.toInt();
            ASSERT_EQ(write, last + 1);
            last = write;
            expected[writtenMemo(write, memoCount)] = writtenContent(round, write);
        }
        acknowledged += last;

        // Opened through the program's own checks; the save under way when the
        // writer died may have been kept as well.
        QMap<int, QString> found;
        ASSERT_NO_THROW(found = contents());
        // If 7 was the last number read, write 8 may have reached the store before its number was
        // printed. Its memo may hold either the old or the new content, and `expected` takes over
        // the one found, since the next round starts from it.
        const int pending = writtenMemo(last + 1, memoCount);
        if (found.value(pending) == writtenContent(round, last + 1))
            expected[pending] = found.value(pending);
        // No memo may have vanished or appeared; both maps give their keys in ascending order.
        ASSERT_EQ(found.keys(), expected.keys());
        // Compared inside a plain truth check so that a failure prints 40 characters of each text
        // and not the whole of it.
        for (int memo = 1; memo <= memoCount; ++memo)
            ASSERT_TRUE(found.value(memo) == expected.value(memo))
                << "memo " << memo << ": " << found.value(memo).left(40).toStdString()
                << " instead of " << expected.value(memo).left(40).toStdString();
        ASSERT_EQ(integrity(), QStringLiteral("ok"));
    }
    std::cout << acknowledged << " saves acknowledged, " << killedWhileSaving
              << " rounds killed while saving\n";
    // Without this the test could pass with no kill after a first save, and so prove little.
    EXPECT_GT(killedWhileSaving, 0);
}
