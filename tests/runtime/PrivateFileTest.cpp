/*
 * Checks how PrivateFile replaces, places and reads files inside a folder held by descriptor, both
 * when the system calls succeed and when one is made to fail. Each test starts with one known file
 * in the folder, and the fixture's helpers then look at the outcome from outside: contents, mode
 * and list of entries. Faults come from FaultyCalls, which takes over the table of system calls
 * while it lives, so a test that needs the real calls again must first let that object go out of
 * scope.
 */
#include "runtime/PrivateFile.h"
#include "runtime/Error.h"
#include "runtime/SystemCalls.h"
#include "support/FaultyCalls.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using vb::PrivateFile;

namespace {

const QByteArray before = "anciennes valeurs\n";
// Longer than the old text, 39 bytes against 18, so a file cut short or a mix of the two equals
// neither.
const QByteArray after = "nouvelles valeurs, un peu plus longues\n";

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.write(QStringLiteral("dossier/fichier.ini"), before);
        directory = PrivateFile::openFolder(folder.file(QStringLiteral("dossier")));
        // A fatal failure in SetUp keeps the test's body from running, so no test works on a
        // closed folder.
        ASSERT_TRUE(directory.isOpen());
    }

    // The temporary files have names that start with a dot, which QDir leaves out unless Hidden is
    // asked for; without it a leftover would go unseen.
    QStringList entries() const {
        return QDir(folder.file(QStringLiteral("dossier")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a result of
    // 0600 also says that none of those is set.
    static int mode(const QString& file) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        return int(status.st_mode & 07777);
    }
    PrivateFile::Result replace(const QByteArray& contents = after) const {
        return PrivateFile::replace(directory.get(), "fichier.ini", contents);
    }

    TempFolder folder;
    QString path;
    vb::FileDescriptor directory;
};

} // namespace

// A fault at any one system call: no success is told, the file holds its old
// contents or, once renamed, the whole new ones, and nothing is left beside it.
TEST_F(PrivateFileTest, AFaultAtAnyStepLeavesTheOldFileOrTheWholeNewOne) {
    // The calls of one replacement without a fault, in order: they give the number of steps to
    // fail and the name expected at each.
    std::vector<std::string> steps;
    {
        FaultyCalls counting;
        ASSERT_TRUE(replace().saved);
        steps = counting.calls;
    }
    ASSERT_EQ(TempFolder::read(path), after);
    // The turning point of the sequence: a fault up to and including this step must leave the old
    // file, a later one the new file.
    const int renamed = FaultyCalls::indexOf(steps, "renameat");
    ASSERT_GE(renamed, 0);
    for (const char* point : {"openat", "fchmod", "write", "fsync", "close (écrit)"})
        EXPECT_GE(FaultyCalls::indexOf(steps, point), 0) << point;
    // The folder's sync comes after the rename.
    ASSERT_EQ(steps.back(), "fsync");

    for (const int error : {EIO, ENOSPC, EACCES}) {
        for (int step = 0; step < int(steps.size()); ++step) {
            SCOPED_TRACE(std::to_string(step) + " " + steps[step] + " errno " +
                         std::to_string(error));
            // The turn before ended with a successful replacement, so the old contents have to be
            // put back.
            folder.write(QStringLiteral("dossier/fichier.ini"), before);
            PrivateFile::Result result;
            {
                // Kept in a block of its own, so that the real calls are back before the second
                // attempt below.
                FaultyCalls faulty;
                faulty.failAt = step;
                faulty.error = error;
                result = replace();
                ASSERT_GT(int(faulty.calls.size()), step);
                // If the sequence differed from the counted one, comparing `step` with `renamed`
                // would mean nothing.
                ASSERT_EQ(faulty.calls[step], steps[step]) << "the same steps each time";
            }
            EXPECT_FALSE(result.saved);
            ASSERT_TRUE(result.failure.has_value());
            EXPECT_EQ(result.failure->error, error);
            EXPECT_TRUE(result.failure->description().contains(vb::systemErrorText(error)))
                << result.failure->description().toStdString();
            // When the rename itself fails, `step` equals `renamed`, and the file counts as not
            // replaced.
            EXPECT_EQ(result.replaced, step > renamed);
            EXPECT_EQ(TempFolder::read(path), step > renamed ? after : before);
            if (step > renamed) {
                EXPECT_EQ(result.failure->step, PrivateFile::Step::syncFolder);
            }
            EXPECT_EQ(entries(), QStringList{QStringLiteral("fichier.ini")});

            // The same replacement without a fault: what a failed attempt leaves must not hinder
            // the next one.
            EXPECT_TRUE(replace().saved);
            EXPECT_EQ(TempFolder::read(path), after);
        }
    }
}

TEST_F(PrivateFileTest, InterruptedCallsAndShortWritesStillWriteTheWholeFile) {
    std::vector<std::string> steps;
    {
        FaultyCalls slow;
        slow.writeAtMost = 3;
        ASSERT_TRUE(replace().saved);
        steps = slow.calls;
        // The 39 bytes at three a write take at least 13 writes.
        EXPECT_GT(std::count(steps.begin(), steps.end(), "write"), 10);
    }
    EXPECT_EQ(TempFolder::read(path), after);

    // Each call that a signal may interrupt, the first of its name and the
    // folder's sync at the end.
    std::vector<int> interrupted;
    for (const char* name : {"openat", "fchmod", "write", "fsync", "renameat"})
        interrupted.push_back(FaultyCalls::indexOf(steps, name));
    // Searching for "fsync" gives its first place, the sync of the file, so the folder's is taken
    // from the end. No close is in the list: FaultyCalls has already let the descriptor go when it
    // reports that fault, so a second try would meet a closed one.
    interrupted.push_back(int(steps.size()) - 1);
    for (const int step : interrupted) {
        SCOPED_TRACE(steps[step]);
        folder.write(QStringLiteral("dossier/fichier.ini"), before);
        FaultyCalls faulty;
        // The same limit as in the counted run, or the step numbers would point at other calls.
        faulty.writeAtMost = 3;
        // Just one call has this number: if write number 5 is interrupted, the second try is
        // number 6 and goes through.
        faulty.failAt = step;
        faulty.error = EINTR;
        const PrivateFile::Result result = replace();
        // The text after << is evaluated on a failed check alone, so the empty `failure` of a
        // success is not read.
        EXPECT_TRUE(result.saved) << result.failure->description().toStdString();
        EXPECT_EQ(TempFolder::read(path), after);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("fichier.ini")});
    }
}

TEST_F(PrivateFileTest, ADeviceThatTakesNothingIsAFullDisk) {
    FaultyCalls full;
    // Each write then returns 0 and sets no errno, so the writer has to see for itself that it
    // makes no progress.
    full.writeAtMost = 0;
    const PrivateFile::Result result = replace();
    EXPECT_FALSE(result.saved);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->step, PrivateFile::Step::write);
    EXPECT_EQ(result.failure->description(),
              QStringLiteral("impossible d'écrire la nouvelle version (disque plein)"));
    EXPECT_EQ(TempFolder::read(path), before);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("fichier.ini")});
}

TEST_F(PrivateFileTest, IsTheOwnersAloneWhateverTheUmaskOrTheModeBefore) {
    ::chmod(QFile::encodeName(path).constData(), 0666);
    // With nothing masked, the mode seen below is the one the code itself set. The umask belongs
    // to the whole process, so it is put back, and the checks before that are not fatal ones,
    // which would return too early.
    const mode_t previous = ::umask(0);
    EXPECT_TRUE(replace().saved);
    EXPECT_EQ(mode(path), 0600);
    // A name without a file yet, so there is no earlier mode to take over.
    EXPECT_TRUE(PrivateFile::replace(directory.get(), "nouveau", "x").saved);
    ::umask(previous);
    EXPECT_EQ(mode(folder.file(QStringLiteral("dossier/nouveau"))), 0600);
}

// A file filled by another writer through its name, put in place only where
// no file has that name, even on a file system that cannot rename so.
TEST_F(PrivateFileTest, FilledByNameAndPlacedWithoutReplacing) {
    for (const bool renameRefusesFlags : {false, true}) {
        SCOPED_TRACE(renameRefusesFlags ? "by a link" : "by a rename");
        FaultyCalls calls;
        if (renameRefusesFlags) {
            // Set after `calls` is built, since its constructor fills this entry too; its
            // destructor puts the real call back.
            vb::SystemCalls::used().renameat = [](int folder, const char* from, const char* to,
                                                  unsigned flags) {
                // Any flag is refused, as by a file system that lacks such renames, while a plain
                // rename still works. One used as a fallback would overwrite fichier.ini, which
                // the checks below would show.
                if (flags) {
                    errno = EINVAL;
                    return -1;
                }
                return vb::SystemCalls::real().renameat(folder, from, to, 0);
            };
        }
        for (const char* name : {"fichier.ini", "nouveau"}) {
            SCOPED_TRACE(name);
            const QString target = folder.file(QStringLiteral("dossier/") + name);
            QFile::remove(folder.file(QStringLiteral("dossier/nouveau")));
            // Lives for one turn, so the list of entries checked after the loop also shows whether
            // the temporary file of a refused placing is gone.
            PrivateFile file(directory.get(), name);
            ASSERT_TRUE(file.create());
            ASSERT_TRUE(file.close());
            EXPECT_TRUE(PrivateFile::isTemporaryOf(file.temporaryName(), name));
            {
                // QFile may hold the bytes in its buffer; the end of this block closes it, so that
                // they reach the file before the sync.
                QFile other(folder.file(QStringLiteral("dossier/") +
                                        QFile::decodeName(file.temporaryName())));
                ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
                other.write(after);
            }
            ASSERT_TRUE(file.sync());
            const bool placed = file.place(PrivateFile::Placing::withoutReplacing);
            // Compared as a QByteArray, since == between two char pointers would compare
            // addresses.
            if (QByteArray(name) == "fichier.ini") {
                EXPECT_FALSE(placed);
                ASSERT_TRUE(file.failure().has_value());
                EXPECT_EQ(file.failure()->step, PrivateFile::Step::rename);
                EXPECT_EQ(file.failure()->error, EEXIST);
                EXPECT_EQ(TempFolder::read(target), before);
            } else {
                EXPECT_TRUE(placed);
                EXPECT_EQ(TempFolder::read(target), after);
                EXPECT_EQ(mode(target), 0600);
            }
        }
        EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("dossier/nouveau"))));
        QFile::remove(folder.file(QStringLiteral("dossier/nouveau")));
        EXPECT_EQ(entries(), QStringList{QStringLiteral("fichier.ini")});
    }
}

TEST_F(PrivateFileTest, TemporaryNamesAreToldApart) {
    // The ending is a dot and exactly six letters or digits: five, seven or a dash are refused, as
    // are a missing first dot, another file's name and anything after the six.
    const struct {
        const char* entry;
        bool temporary;
    } cases[] = {
        {".fichier.ini.a1B2c3", true},   {".fichier.ini.zzzzzz", true},
        {"fichier.ini.a1B2c3", false},   {".fichier.ini.a1B2c", false},
        {".fichier.ini.a1B2c3d", false}, {".fichier.ini.a1-2c3", false},
        {".autre.ini.a1B2c3", false},    {".fichier.ini.a1B2c3.bak", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivateFile::isTemporaryOf(c.entry, "fichier.ini"), c.temporary) << c.entry;
}

// The pipe has no writer, so a read that opened it in the blocking way would wait for ever. The
// limit is inclusive: 64 bytes are read, 65 are refused.
TEST_F(PrivateFileTest, AReadNeverGoesBeyondItsLargestSize) {
    constexpr qsizetype largest = 64;
    ::mkfifo(QFile::encodeName(folder.file(QStringLiteral("dossier/tube"))).constData(), 0600);
    QDir().mkpath(folder.file(QStringLiteral("dossier/sous-dossier")));
    using Problem = PrivateFile::Reading::Problem;
    const struct {
        const char* name;
        QByteArray contents; // written unless empty
        Problem problem;
        // Whether a file was read, not whether the name is there: a folder, a pipe and a file that
        // is too large all give false.
        bool exists;
    } cases[] = {
        {"absent", {}, Problem::none, false},
        {"au-plus", QByteArray(largest, 'a'), Problem::none, true},
        {"trop-grand", QByteArray(largest + 1, 'a'), Problem::tooLarge, false},
        {"sous-dossier", {}, Problem::folder, false},
        {"tube", {}, Problem::notRegular, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.contents.isEmpty())
            folder.write(QStringLiteral("dossier/") + c.name, c.contents);
        const PrivateFile::Reading reading = PrivateFile::read(directory.get(), c.name, largest);
        EXPECT_EQ(reading.problem, c.problem);
        EXPECT_EQ(reading.exists, c.exists);
        EXPECT_EQ(reading.contents, c.exists ? c.contents : QByteArray());
        if (c.problem == Problem::tooLarge) {
            EXPECT_EQ(reading.size, largest + 1);
        }
    }

    // Interrupted reads go on; a failing one says why.
    FaultyCalls faulty;
    faulty.failAt = 2; // openat, fstat, read
    faulty.error = EINTR;
    EXPECT_EQ(PrivateFile::read(directory.get(), "fichier.ini", largest).contents, before);
    ASSERT_EQ(faulty.calls[2], "read");
    // Calls are numbered by the length of this list, so emptying it makes number 2 the read again.
    faulty.calls.clear();
    faulty.error = EIO;
    const PrivateFile::Reading failed = PrivateFile::read(directory.get(), "fichier.ini", largest);
    EXPECT_EQ(failed.problem, Problem::read);
    EXPECT_EQ(failed.error, EIO);
    EXPECT_FALSE(failed.exists);
}
