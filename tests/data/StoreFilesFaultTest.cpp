// A new store and the day's copy meet a failing system call at any step of
// their writing: no success is told unless the file is whole in its place,
// nothing half made is left beside it, and the next try works once the fault
// is gone.

#include "StoreFileFixture.h"

#include "data/MemoStore.h"
#include "data/StoreBackup.h"
#include "runtime/Error.h"
#include "support/FaultyCalls.h"

#include <QDate>
#include <QDir>
#include <QFile>

namespace {

// A fixed day, so that the copy has the same file name in each run.
const QDate day(2024, 3, 5);

// Hidden and system names are listed too, so that a temporary file left behind under a dotted name
// is seen. A folder that does not exist gives an empty list, as an empty one does.
QStringList entries(const QString& path) {
    QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The calls of one run that goes well, checked to hold the points where the
// file reaches the disk; the last one closes the folder, which says nothing
// of the file.
std::vector<std::string> stepsOf(const std::function<bool()>& run) {
    // No failing step is set here, so the calls are only recorded, in the order in which they are
    // made.
    FaultyCalls counting;
    EXPECT_TRUE(run());
    // Leaves early because the check of the last call below would read the end of an empty list.
    if (counting.calls.empty()) {
        ADD_FAILURE() << "no call went through the table of system calls";
        return {};
    }
    // Closing the written file has a name of its own, apart from the plain "close" that ends the
    // run, since only the first can lose data.
    for (const char* point : {"openat", "fchmod", "close (écrit)", "fsync", "renameat"})
        EXPECT_GE(FaultyCalls::indexOf(counting.calls, point), 0) << point;
    EXPECT_EQ(counting.calls.back(), "close");
    return counting.calls;
}

class StoreFilesFaults : public StoreFileFixture {};

} // namespace

// One good run gives the list of calls, then each call is made to fail in turn, with each error
// code. The rename decides what is expected. If it were call 5 of calls 0 to 7, failures at 0 to 5
// would leave an empty folder, a failure at 6 would leave a whole store but report an error, and a
// failure at 7 would count as success.
TEST_F(StoreFilesFaults, ANewStoreIsWholeInItsPlaceOrNotThere) {
    const QString fresh = folder.file(QStringLiteral("neuf/Memo.mdb"));
    QDir().mkpath(folder.file(QStringLiteral("neuf")));
    QString error;
    const auto create = [&] { return MemoStore::createEmpty(fresh, &error); };
    const std::vector<std::string> steps = stepsOf(create);
    const int renamed = FaultyCalls::indexOf(steps, "renameat");
    const QString prefix =
        QStringLiteral("Impossible de créer la base de mémos « %1 » : ").arg(fresh);

    for (const int code : {EIO, ENOSPC}) {
        for (int step = 0; step < int(steps.size()); ++step) {
            SCOPED_TRACE(std::to_string(step) + " " + steps[step] + " errno " +
                         std::to_string(code));
            // The good run and the earlier passes leave a store here; starting from an empty
            // folder ties what is found afterwards to this pass alone.
            QDir(folder.file(QStringLiteral("neuf"))).removeRecursively();
            QDir().mkpath(folder.file(QStringLiteral("neuf")));
            error.clear();
            bool made = false;
            {
                // The fault lasts as long as this object. The block ends before the checks, so
                // that reading the store and trying again meet working calls.
                FaultyCalls faulty;
                faulty.failAt = step;
                faulty.error = code;
                made = create();
                // Shows that the failing step was reached, and keeps the index on the next line
                // within the list.
                ASSERT_GT(int(faulty.calls.size()), step);
                ASSERT_EQ(faulty.calls[step], steps[step]) << "the same steps each time";
            }
            if (step == int(steps.size()) - 1) {
                EXPECT_TRUE(made) << error.toStdString();
            } else if (step > renamed) {
                // The file already has its name, but a later step failed, so the caller is told
                // both that the store exists and what went wrong.
                EXPECT_FALSE(made);
                EXPECT_TRUE(error.startsWith(
                    QStringLiteral("La base de mémos « %1 » a été créée, mais ").arg(fresh)))
                    << error.toStdString();
                EXPECT_TRUE(error.contains(vb::systemErrorText(code))) << error.toStdString();
            } else {
                EXPECT_FALSE(made);
                EXPECT_EQ(error, prefix + vb::systemErrorText(code) + QLatin1Char('.'));
            }
            if (step > renamed) {
                EXPECT_EQ(entries(folder.file(QStringLiteral("neuf"))),
                          QStringList{QStringLiteral("Memo.mdb")});
                // The store left in place must be complete: it holds one row for each query that
                // the program stores in a new one.
                EXPECT_EQ(RawStore::value(fresh, QStringLiteral("SELECT count(*) FROM Requetes")),
                          QString::number(MemoStore::storedQueries().size()));
            } else {
                // The second try runs in the folder just as the failure left it, without any
                // cleaning by the test.
                EXPECT_EQ(entries(folder.file(QStringLiteral("neuf"))), QStringList());
                EXPECT_TRUE(create()) << error.toStdString();
            }
        }
    }
}

// Same plan as for a new store, with the copy's bytes compared as well. The source store stays
// open and unchanged throughout, so each successful copy must equal the first one byte for byte.
TEST_F(StoreFilesFaults, TheDaysCopyIsWholeUnderItsNameOrNotThere) {
    createStore();
    const auto store = open();
    const StoreBackup backup(folder.file(QStringLiteral("copies")));
    const QString copy = backup.folder() + QLatin1Char('/') + StoreBackup::fileName(day);
    QString error;
    const auto makeCopy = [&] { return backup.makeCopy(*store, day, &error); };
    const std::vector<std::string> steps = stepsOf(makeCopy);
    const QByteArray whole = TempFolder::read(copy);
    ASSERT_FALSE(whole.isEmpty());
    const int renamed = FaultyCalls::indexOf(steps, "renameat");

    for (const int code : {EIO, ENOSPC}) {
        for (int step = 0; step < int(steps.size()); ++step) {
            SCOPED_TRACE(std::to_string(step) + " " + steps[step] + " errno " +
                         std::to_string(code));
            // The folder is removed and not made again, so making the copy has to create it too.
            QDir(backup.folder()).removeRecursively();
            error.clear();
            bool made = false;
            {
                FaultyCalls faulty;
                faulty.failAt = step;
                faulty.error = code;
                made = makeCopy();
                ASSERT_GT(int(faulty.calls.size()), step);
                ASSERT_EQ(faulty.calls[step], steps[step]) << "the same steps each time";
            }
            if (step == int(steps.size()) - 1) {
                EXPECT_TRUE(made) << error.toStdString();
            } else {
                EXPECT_FALSE(made);
                EXPECT_TRUE(error.contains(vb::systemErrorText(code))) << error.toStdString();
                // True up to and including the rename. With the rename at 5, an error at step 5
                // says that the copy was not made, and one at step 6 must not say so, because the
                // copy is there.
                EXPECT_EQ(error.startsWith(QStringLiteral("copie du jour non faite, ")),
                          step < renamed + 1)
                    << error.toStdString();
            }
            if (step > renamed) {
                EXPECT_EQ(entries(backup.folder()), QStringList{StoreBackup::fileName(day)});
                EXPECT_EQ(TempFolder::read(copy), whole);
            } else {
                // Nothing may remain under a temporary name either, and the next try must give the
                // same bytes as the good run.
                EXPECT_EQ(entries(backup.folder()), QStringList());
                EXPECT_TRUE(makeCopy()) << error.toStdString();
                EXPECT_EQ(TempFolder::read(copy), whole);
            }
        }
    }
}
