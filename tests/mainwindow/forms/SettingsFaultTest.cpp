/*
 * Saves and reads a settings file while chosen system calls fail, then checks the error text, the
 * bytes of the file and what is left in its folder. A first run without faults records the names
 * of the calls; the save is then repeated with failAt set to one position after another, which
 * relies on the calls coming in the same order each time. The new contents take the file's place
 * by renameat, so whether the fault comes before or after that call decides which bytes are
 * expected.
 */
#include "runtime/Error.h"
#include "settings/Settings.h"
#include "support/FaultyCalls.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>

using namespace forms;

namespace {

const QString application = QStringLiteral("Tarvelle");
const QString section = QStringLiteral("ApplicationSettings");

// What the file holds before the save, and after it.
const QByteArray before = "\xEF\xBB\xBF; réglages de l'utilisateur\n[ApplicationSettings]\n"
                          "FirstLaunch=0\nIndexCurrentTheme=2\nIndexCurrentMemo=5\n"
                          "[Autre]\nclé=\xE9t\xE9\n";
// Only IndexCurrentTheme differs, from 2 to -1. The byte order mark, the comment line, the other
// section and its bytes that are not valid UTF-8 must come through unchanged.
const QByteArray after = "\xEF\xBB\xBF; réglages de l'utilisateur\n[ApplicationSettings]\n"
                         "FirstLaunch=0\nIndexCurrentTheme=-1\nIndexCurrentMemo=5\n"
                         "[Autre]\nclé=\xE9t\xE9\n";

using vb::SystemCalls;

class SettingsFaults : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), before);
    }

    // Hidden and system entries are listed too, so a temporary file left by a save shows up
    // whatever its name.
    QStringList settingsFolder() const {
        return QDir(QFileInfo(path).absolutePath())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    TempFolder folder;
    QString path;
};

} // namespace

// A fault at any one system call of a save: no success is reported, the file
// is never damaged, and once the fault is gone the next save works.
TEST_F(SettingsFaults, AFaultAtAnyStepOfASave) {
    std::vector<std::string> steps;
    {
        // Nothing is set to fail here; the object only records the calls. Its block ends before
        // the file is read back.
        FaultyCalls counting;
        SaveSetting(application, section, "IndexCurrentTheme", "-1");
        steps = counting.calls;
    }
    ASSERT_EQ(TempFolder::read(path), after);
    // The points where the new contents reach the disk are all among them.
    for (const char* point : {"write", "fsync", "close (écrit)", "renameat", "fchmod", "flock"})
        EXPECT_NE(std::find(steps.begin(), steps.end(), point), steps.end()) << point;
    // Position of the rename in the sequence, the border between the old contents and the new
    // ones.
    const auto renamed = std::find(steps.begin(), steps.end(), "renameat") - steps.begin();

    for (const int error : {EIO, ENOSPC}) {
        for (int step = 0; step < int(steps.size()); ++step) {
            SCOPED_TRACE(std::to_string(step) + " " + steps[step] + " errno " +
                         std::to_string(error));
            // The previous round ended with a save that worked, so the old contents are put back
            // first.
            folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), before);
            bool heard = false;
            Settings::setWriteListener([&](auto&&...) { heard = true; });
            QString message;
            {
                FaultyCalls faulty;
                faulty.failAt = step;
                faulty.error = error;
                try {
                    SaveSetting(application, section, "IndexCurrentTheme", "-1");
                } catch (const vb::Error& raised) {
                    message = raised.description();
                }
                // The position only means something if this run made the same call there as the
                // counting run.
                ASSERT_EQ(faulty.calls[step], steps[step]) << "the same steps each time";
            }
            // The listener refers to heard, a local of this round, and must not be called by the
            // later save that works.
            Settings::setWriteListener(nullptr);
            const QByteArray found = TempFolder::read(path);
            // Closing a file that was only read, and clearing what other
            // saves left, say nothing about this save.
            const bool harmless = steps[step] == "close" || steps[step] == "unlinkat";
            // An empty message means that nothing was thrown, so the save claims success. It must
            // then be real: new bytes in the file and the listener told.
            if (message.isEmpty()) {
                EXPECT_TRUE(harmless) << "a failed save reported as done";
                EXPECT_EQ(found, after);
                EXPECT_TRUE(heard);
            } else {
                EXPECT_FALSE(heard);
                // Some steps concern the folder rather than the file, so either path is accepted,
                // but one of them has to be named.
                EXPECT_TRUE(message.contains(QStringLiteral("« ") + path + QStringLiteral(" »")) ||
                            message.contains(QFileInfo(path).absolutePath()))
                    << message.toStdString();
                EXPECT_TRUE(message.contains(vb::systemErrorText(error))) << message.toStdString();
                // A fault in the rename itself has step == renamed and falls to the other branch:
                // the old file is still in place.
                if (step > renamed) {
                    // Only the folder's sync is left: the new file is whole.
                    EXPECT_EQ(found, after);
                    EXPECT_TRUE(message.contains(QStringLiteral("il pourrait être perdu")))
                        << message.toStdString();
                } else {
                    EXPECT_EQ(found, before) << found.toStdString();
                    EXPECT_TRUE(message.endsWith(QStringLiteral("rien n'a été modifié.")))
                        << message.toStdString();
                }
            }
            // No temporary file may stay behind, whether the save failed before the rename or
            // after it.
            EXPECT_EQ(settingsFolder(), QStringList{QStringLiteral("Tarvelle.ini")});

            // The fault gone, the same save works.
            SaveSetting(application, section, "IndexCurrentTheme", "-1");
            EXPECT_EQ(TempFolder::read(path), after);
        }
    }
}

TEST_F(SettingsFaults, AFaultWhileTheSettingsFolderIsMadeLeavesNothing) {
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    std::vector<std::string> steps;
    {
        FaultyCalls counting;
        SaveSetting(application, section, "FirstLaunch", "0");
        steps = counting.calls;
    }
    const auto made = std::find(steps.begin(), steps.end(), "mkdirat") - steps.begin();
    // If mkdirat was never called, made equals the size and the indexes below would run past the
    // end.
    ASSERT_LT(made, int(steps.size()));
    // The folder's creation, then the sync of the folder above it.
    ASSERT_GE(int(steps.size()), made + 3);
    EXPECT_EQ(steps[made + 1], "openat");
    EXPECT_EQ(steps[made + 2], "fsync");
    // Fails in turn the creation of the folder and the opening and syncing of the one above it.
    // The folder is removed each round, so it has to be made again.
    for (int step = int(made); step < int(made) + 3; ++step) {
        SCOPED_TRACE(steps[step]);
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
        FaultyCalls faulty;
        faulty.failAt = step;
        QString message;
        try {
            SaveSetting(application, section, "FirstLaunch", "0");
        } catch (const vb::Error& raised) {
            message = raised.description();
        }
        // The message has to name the folder, since that is what could not be made.
        EXPECT_TRUE(message.contains(QStringLiteral("son dossier « ") +
                                     QFileInfo(path).absolutePath() + QStringLiteral(" »")))
            << message.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    SaveSetting(application, section, "FirstLaunch", "0");
    EXPECT_EQ(GetSetting(application, section, "FirstLaunch"), QStringLiteral("0"));
}

TEST_F(SettingsFaults, ShortWritesAndInterruptionsStillSaveTheWholeFile) {
    {
        FaultyCalls slow;
        // The new contents are about 125 bytes, so at 3 bytes a call they take some 42 writes,
        // each going on where the last one stopped.
        slow.writeAtMost = 3;
        SaveSetting(application, section, "IndexCurrentTheme", "-1");
        EXPECT_GT(std::count(slow.calls.begin(), slow.calls.end(), "write"), 10);
    }
    EXPECT_EQ(TempFolder::read(path), after);

    folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), before);
    std::vector<std::string> steps;
    {
        FaultyCalls counting;
        SaveSetting(application, section, "IndexCurrentTheme", "-1");
        steps = counting.calls;
    }
    for (const char* interrupted : {"write", "fsync", "read", "flock"}) {
        SCOPED_TRACE(interrupted);
        folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"), before);
        FaultyCalls faulty;
        // The first call of that name in the counting run is the one interrupted. The save has to
        // try it again and not report EINTR.
        faulty.failAt = int(std::find(steps.begin(), steps.end(), interrupted) - steps.begin());
        faulty.error = EINTR;
        EXPECT_NO_THROW(SaveSetting(application, section, "IndexCurrentTheme", "-1"));
        EXPECT_EQ(TempFolder::read(path), after);
    }
}

TEST_F(SettingsFaults, ADeviceThatTakesNothingIsAFullDisk) {
    FaultyCalls full;
    // Each write takes no byte at all. A loop that merely went on until everything was written
    // would never end, so this has to be turned into an error, with the old file untouched.
    full.writeAtMost = 0;
    QString message;
    try {
        SaveSetting(application, section, "IndexCurrentTheme", "-1");
    } catch (const vb::Error& raised) {
        message = raised.description();
    }
    EXPECT_TRUE(message.contains(QStringLiteral("disque plein"))) << message.toStdString();
    EXPECT_EQ(TempFolder::read(path), before);
    EXPECT_EQ(settingsFolder(), QStringList{QStringLiteral("Tarvelle.ini")});
}

TEST_F(SettingsFaults, AFaultWhileReadingIsReportedAndChangesNothing) {
    const struct {
        const char* step;
        int error;
        QString text;
    } cases[] = {{"openat", EACCES, QStringLiteral("impossible de l'ouvrir")},
                 {"fstat", EIO, QStringLiteral("impossible de le lire")},
                 {"read", EIO, QStringLiteral("impossible de le lire")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        FaultyCalls faulty;
        faulty.error = c.error;
        // Only the call of this case counts, and fails the first time.
        SystemCalls& used = SystemCalls::used();
        const SystemCalls real = SystemCalls::real();
        const std::string step = c.step;
        // Puts the real functions back for the other calls, so they are neither counted nor made
        // to fail. The call under test is then number 0, which is what failAt refers to.
        if (step != "openat")
            used.openat = real.openat;
        if (step != "fstat")
            used.fstat = real.fstat;
        if (step != "read")
            used.read = real.read;
        // The close after a failed fstat or read would otherwise be recorded and break the
        // comparison of calls below.
        used.close = real.close;
        faulty.failAt = 0;
        QString message;
        try {
            GetSetting(application, section, "FirstLaunch");
        } catch (const vb::Error& raised) {
            message = raised.description();
        }
        EXPECT_EQ(message.toStdString(),
                  (QStringLiteral("Le fichier des réglages « ") + path +
                   QStringLiteral(" » n'a pas pu être lu : ") + c.text + QStringLiteral(" (") +
                   vb::systemErrorText(c.error) + QStringLiteral(")."))
                      .toStdString());
        // Exactly one recorded call also shows that the failed one was not tried again.
        EXPECT_EQ(faulty.calls, std::vector<std::string>{step});
    }
    EXPECT_EQ(TempFolder::read(path), before);
}

TEST_F(SettingsFaults, AFileSystemWithoutLocksStillTakesTheSave) {
    FaultyCalls noLocks;
    // ENOLCK means that no lock can be had here, and the save goes on without one. With EIO or
    // ENOSPC from flock, the test of all steps expects the save to be reported as failed.
    SystemCalls::used().flock = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    SaveSetting(application, section, "IndexCurrentTheme", "-1");
    EXPECT_EQ(TempFolder::read(path), after);
}
