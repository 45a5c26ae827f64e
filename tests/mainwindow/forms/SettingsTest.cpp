/*
 * Checks GetSetting and SaveSetting on real files: where the file lies, who may read it, what is
 * refused and with which message, and what a save leaves on the disk. Each test first makes a
 * TempFolder, which moves the config folder; since Settings looks that folder up at each use, the
 * TempFolder has to exist before Settings::filePath is asked. The cases compare folder listings
 * and file bytes before and after a call, so that a refused save can be seen to have changed
 * nothing. The last tests cover temporary files left by killed saves, the lock between two saves,
 * and saves that have nothing to write, counted by replacing the entries of SystemCalls::used().
 */
#include "settings/Settings.h"
#include "runtime/Error.h"
#include "runtime/SystemCalls.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace forms;
using vb::SystemCalls;

TEST(Settings, OneFilePerApplicationUnderTheConfigFolder) {
    TempFolder folder;
    const QString path = Settings::filePath(QStringLiteral("Tarvelle"));
    EXPECT_EQ(path, folder.configHome() + QStringLiteral("/Tarvelle/Tarvelle.ini"));
    // A setting that is not there gives the default passed in, or an empty string without one; a
    // missing file is no error.
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QString());
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "x"),
              QStringLiteral("x"));
    EXPECT_FALSE(QFile::exists(path)) << "reading creates nothing";

    SaveSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "0");
    SaveSetting("Tarvelle", "ApplicationSettings", "IndexCurrentTheme", "-1");
    // "Autre" is a section here and an application on the next line, with the same key. The three
    // different values read back below would show a mix-up of files or of sections.
    SaveSetting("Tarvelle", "Autre", "FirstLaunch", "é, ça");
    SaveSetting("Autre", "ApplicationSettings", "FirstLaunch", "7");
    // Saves the key a second time, after others were added: its line must go from 0 to 1 while the
    // rest of the file stays.
    SaveSetting("Tarvelle", "ApplicationSettings", "FirstLaunch", "1");

    // Written at once, readable by its owner only.
    const QByteArray text = TempFolder::read(path);
    EXPECT_TRUE(text.contains("[ApplicationSettings]")) << text.constData();
    EXPECT_TRUE(text.contains("FirstLaunch=1")) << text.constData();
    EXPECT_TRUE(text.contains("IndexCurrentTheme=-1")) << text.constData();
    EXPECT_TRUE(text.contains("[Autre]")) << text.constData();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QStringLiteral("1"));
    EXPECT_EQ(GetSetting("Tarvelle", "Autre", "FirstLaunch"), QStringLiteral("é, ça"));
    EXPECT_EQ(GetSetting("Autre", "ApplicationSettings", "FirstLaunch"), QStringLiteral("7"));
    // The key exists in ApplicationSettings only, so a lookup that ignored the section would give
    // -1 here.
    EXPECT_EQ(GetSetting("Tarvelle", "Autre", "IndexCurrentTheme"), QString());
}

TEST(Settings, TheConfigFolderIsReadAtEachUse) {
    QString firstPath;
    {
        TempFolder first;
        SaveSetting("Tarvelle", "S", "K", "premier");
        firstPath = Settings::filePath("Tarvelle");
        // Takes over as the config folder while the first one still exists, so a path remembered
        // from the earlier save would show up as "premier" on the next line.
        TempFolder second;
        EXPECT_EQ(GetSetting("Tarvelle", "S", "K"), QString());
        SaveSetting("Tarvelle", "S", "K", "second");
        EXPECT_EQ(GetSetting("Tarvelle", "S", "K"), QStringLiteral("second"));
        // The first file must still hold its own value, which shows that the second save went to
        // the new folder.
        EXPECT_TRUE(TempFolder::read(firstPath).contains("K=premier"));
    }
}

TEST(Settings, AFileWrittenByHandIsRead) {
    TempFolder folder;
    folder.write(QStringLiteral("config/Tarvelle/Tarvelle.ini"),
                 "[ApplicationSettings]\nFirstLaunch=abc\nIndexCurrentTheme=2\n");
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "FirstLaunch"), QStringLiteral("abc"));
    EXPECT_EQ(GetSetting("Tarvelle", "ApplicationSettings", "IndexCurrentTheme"),
              QStringLiteral("2"));
}

TEST(Settings, AFailedWriteIsAnError) {
    TempFolder folder;
    // A folder where the file should be: nothing can be written there.
    QDir().mkpath(folder.configHome() + QStringLiteral("/Tarvelle/Tarvelle.ini"));
    EXPECT_THROW(SaveSetting("Tarvelle", "S", "K", "v"), vb::Error);
}

TEST(Settings, ApplicationNamesThatAreNoFileNameAreRefused) {
    TempFolder folder;
    // An empty name, the two names that stand for folders, and names with a slash, which would
    // lead out of the application's own folder or below it.
    for (const char* name : {"", ".", "..", "../x", "a/b"})
        EXPECT_THROW(SaveSetting(QString::fromUtf8(name), "S", "K", "v"), vb::Error) << name;
    // The refusal has to come before the application's folder is made, so nothing may be left
    // under the config folder.
    EXPECT_TRUE(QDir(folder.configHome()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(Settings, TheListenerHearsEveryWriteInOrder) {
    TempFolder folder;
    QStringList heard;
    // The listener holds a reference to heard and outlives this statement, so it has to be taken
    // away before heard goes out of scope.
    Settings::setWriteListener([&](const QString& application, const QString& section,
                                   const QString& key, const QString& value) {
        heard << application + QLatin1Char('/') + section + QLatin1Char('/') + key +
                     QLatin1Char('=') + value;
    });
    SaveSetting("Tarvelle", "S", "A", "1");
    SaveSetting("Tarvelle", "S", "B", "2");
    // A null listener turns the reports off: the save of C that follows still works but is not
    // heard, which leaves two entries.
    Settings::setWriteListener(nullptr);
    SaveSetting("Tarvelle", "S", "C", "3");
    EXPECT_EQ(heard, (QStringList{"Tarvelle/S/A=1", "Tarvelle/S/B=2"}));
}

namespace {

const QString application = QStringLiteral("Tarvelle");
const QString section = QStringLiteral("ApplicationSettings");

// The names in a folder, with the kind of each, to see that nothing was
// created, removed or replaced by something else.
QStringList listing(const QString& folder) {
    QStringList names;
    // Hidden is needed for temporary files, whose names start with a dot. System is needed for
    // pipes and for links that lead nowhere, which QDir otherwise leaves out; those cases would
    // then compare two empty lists.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // The link is tested first because isDir() follows links, and a link to a folder would be
    // shown as a plain folder.
    for (const QFileInfo& entry : entries)
        names << entry.fileName() + (entry.isSymLink() ? QStringLiteral(" (lien)")
                                     : entry.isDir()   ? QStringLiteral(" (dossier)")
                                                       : QString());
    return names;
}

// Gives the description of the vb::Error that the action throws, or an empty string when it
// returns normally, so callers take empty as success. Exceptions of other types pass through and
// fail the test.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vb::Error& error) {
        return error.description();
    }
    return QString();
}

} // namespace

// Whatever is found in the settings file's place: either the file is usable
// (read, then saved with everything the program does not know kept), or a
// clear French message naming it, and nothing created, changed or lost.
TEST(Settings, HostileFiles) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        // What reading FirstLaunch gives, when it reads.
        std::optional<QString> read;
        // Part of the message of a failed read, then of a failed save; empty
        // when the file is usable.
        QString readError;
        QString saveError;
        // What the file holds after FirstLaunch has been saved as "0".
        QByteArray saved;
    };
    // fromHex skips the blanks between the digits. The text ends with a line break, so a save adds
    // just one blank line before the new section, as the expected bytes say.
    const QByteArray junk =
        QByteArray::fromHex("00000102ff fe 0a 7f80 3d 3d 5b5d 00") + QByteArray(3000, '\0') + "\n";
    // Two bytes in front, one line break behind and largestFile - 3 in between make exactly
    // largestFile bytes, 1048576. It can be read, but a save would add a blank line, the 22 bytes
    // of the header line and the 14 of the key line: 37 more, hence the 1048613 in the message.
    const QByteArray largest = "; " + QByteArray(Settings::largestFile - 3, 'x') + "\n";
    // Returns a function that fits the prepare field. The contents are captured by copy because
    // that function runs long after this call has ended.
    const auto write = [](const QByteArray& contents) {
        return [contents](const QString& path) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(contents), contents.size());
        };
    };
    // The values after the preparation are, in order, what a read gives, the read's error, the
    // save's error and the saved bytes. A read of nullopt goes with a read error, and empty saved
    // bytes with a save error.
    const Case cases[] = {
        {"a byte-order mark",
         write("\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=1\r\n"),
         QStringLiteral("1"),
         {},
         {},
         "\xEF\xBB\xBF[ApplicationSettings]\r\nFirstLaunch=0\r\n"},
        {"a line without a key, a comment, bytes that are not UTF-8",
         write("; à la main\n[ApplicationSettings]\nsans cl\xE9\nFirstLaunch = 1\n"),
         QStringLiteral("1"),
         {},
         {},
         "; à la main\n[ApplicationSettings]\nsans cl\xE9\nFirstLaunch = 0\n"},
        {"letters",
         write("[ApplicationSettings]\nFirstLaunch=oui\n"),
         QStringLiteral("oui"),
         {},
         {},
         "[ApplicationSettings]\nFirstLaunch=0\n"},
        {"junk", write(junk), QString(), {}, {}, junk + "\n[ApplicationSettings]\nFirstLaunch=0\n"},
        {"empty", write(QByteArray()), QString(), {}, {}, "[ApplicationSettings]\nFirstLaunch=0\n"},
        {"huge",
         write(QByteArray(Settings::largestFile + 1, '\n')),
         std::nullopt,
         QStringLiteral("il est trop grand (1048577 octets, au plus 1048576)"),
         QStringLiteral("il est trop grand (1048577 octets, au plus 1048576)"),
         {}},
        {"as large as can be read",
         write(largest),
         QString(),
         {},
         QStringLiteral("il deviendrait trop grand (1048613 octets, au plus 1048576)"),
         {}},
        {"a folder in its place",
         [](const QString& path) { QDir().mkpath(path + "/dedans"); },
         std::nullopt,
         QStringLiteral("c'est un dossier et non un fichier"),
         QStringLiteral("c'est un dossier et non un fichier"),
         {}},
        {"a pipe in its place",
         [](const QString& path) {
             QDir().mkpath(QFileInfo(path).absolutePath());
             // Nobody ever opens this pipe for writing, so a plain blocking open for reading would
             // hang the test: the kind of file has to be found out without waiting.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         std::nullopt,
         QStringLiteral("ce n'est pas un fichier ordinaire"),
         QStringLiteral("ce n'est pas un fichier ordinaire"),
         {}},
        {"a file in the folder's place",
         [](const QString& path) {
             // Makes the config folder only, and then puts a plain file where the application's
             // folder should be. Reading fails when the file is opened and saving already when it
             // is examined, which is why the two messages differ.
             QDir().mkpath(QFileInfo(QFileInfo(path).absolutePath()).absolutePath());
             QFile file(QFileInfo(path).absolutePath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("pas un dossier\n");
         },
         std::nullopt,
         QStringLiteral("impossible de l'ouvrir (un élément du chemin n'est pas un dossier)"),
         QStringLiteral("impossible de l'examiner (un élément du chemin n'est pas un dossier)"),
         {}},
        {"read-only",
         [write](const QString& path) {
             // write(...) only builds the function, and the second pair of brackets runs it on the
             // path. A save replaces the file by a rename, which needs rights on the folder and
             // not on the file, so the refusal must come from looking at the file's own
             // permissions.
             write("[ApplicationSettings]\nFirstLaunch=1\n")(path);
             QFile::setPermissions(path, QFileDevice::ReadOwner);
         },
         QStringLiteral("1"),
         {},
         QStringLiteral("il est en lecture seule"),
         {}},
        {"a link that leads nowhere",
         [](const QString& path) {
             QDir().mkpath(QFileInfo(path).absolutePath());
             // The target is never created. A read treats this like a missing file and gives an
             // empty string, while a save is refused and leaves the link as it is.
             ASSERT_TRUE(QFile::link(path + ".ailleurs", path));
         },
         QString(),
         {},
         QStringLiteral("c'est un lien qui ne mène à aucun fichier"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = Settings::filePath(application);
        c.prepare(path);
        const QString settingsFolder = QFileInfo(path).absolutePath();
        const QStringList before = listing(settingsFolder);
        // The parent is listed too: when a file stands in the folder's place, the listing of the
        // settings folder is empty, and only this one shows whether that file was replaced by a
        // folder.
        const QStringList configBefore = listing(folder.configHome());
        // Opening a pipe to read it would wait for a writer.
        const auto contents = [&path] {
            return QFileInfo(path).isFile() ? TempFolder::read(path) : QByteArray();
        };
        const QByteArray bytesBefore = contents();

        // When GetSetting throws, the comparison inside is never reached, and errorOf hands back
        // the message instead. A read that returns although the case expects an error gives an
        // empty message and fails below.
        const QString readError =
            errorOf([&] { EXPECT_EQ(GetSetting(application, section, "FirstLaunch"), c.read); });
        if (c.readError.isEmpty()) {
            EXPECT_TRUE(readError.isEmpty()) << readError.toStdString();
        } else {
            // The whole sentence is compared, path and closing full stop included, since the user
            // is meant to see which file is at fault and why.
            EXPECT_EQ(readError.toStdString(),
                      (QStringLiteral("Le fichier des réglages « ") + path +
                       QStringLiteral(" » n'a pas pu être lu : ") + c.readError + QLatin1Char('.'))
                          .toStdString());
        }

        const QString saveError =
            errorOf([&] { SaveSetting(application, section, "FirstLaunch", "0"); });
        if (c.saveError.isEmpty()) {
            EXPECT_TRUE(saveError.isEmpty()) << saveError.toStdString();
            EXPECT_EQ(TempFolder::read(path), c.saved);
            // No temporary file may stay beside the settings file once a save has succeeded.
            EXPECT_EQ(listing(settingsFolder), QStringList{QStringLiteral("Tarvelle.ini")});
            continue;
        }
        EXPECT_EQ(saveError.toStdString(),
                  (QStringLiteral("Le réglage « FirstLaunch » n'a pas été enregistré dans le "
                                  "fichier des réglages « ") +
                   path + QStringLiteral(" » : ") + c.saveError +
                   QStringLiteral(" ; rien n'a été modifié."))
                      .toStdString());
        // After a refused save the names, the kinds and the bytes must be those found before it,
        // as the message itself promises.
        EXPECT_EQ(listing(settingsFolder), before);
        EXPECT_EQ(listing(folder.configHome()), configBefore);
        EXPECT_EQ(contents(), bytesBefore);
    }
}

TEST(Settings, ALinkInTheFilesPlaceLeadsTheSaveToItsTarget) {
    TempFolder folder;
    const QString target = folder.write("ailleurs/reglages.ini", "; gardé\n[S]\nK=1\n");
    const QString path = Settings::filePath(application);
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(GetSetting(application, "S", "K"), QStringLiteral("1"));
    SaveSetting(application, "S", "K", "2");
    // The link must still be a link: renaming the new file onto the link's own path would replace
    // it and leave the target with the old value.
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), target);
    EXPECT_EQ(TempFolder::read(target), QByteArray("; gardé\n[S]\nK=2\n"));
    // The target's folder is checked as well, so a temporary file made next to the target would be
    // seen if it stayed.
    EXPECT_EQ(listing(QFileInfo(target).absolutePath()), QStringList{"reglages.ini"});
}

TEST(Settings, TheFileIsTheOwnersOnlyWhateverTheUmaskAndTheOldFile) {
    TempFolder folder;
    const QString path = Settings::filePath(application);
    // With a mask of zero the system takes no permission bits away, so the 0600 and 0700 checked
    // below can only come from the modes that the save itself asks for. The mask belongs to the
    // whole process, so the old one is put back after the last save.
    const mode_t previous = ::umask(0);
    SaveSetting(application, section, "FirstLaunch", "0");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // 07777 takes in the set-user, set-group and sticky bits besides the usual nine, so none of
    // those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    ::chmod(QFile::encodeName(path).constData(), 0666);
    // The value has to differ from the saved one, because saving an equal value does not write the
    // file. The new file must be 0600 although the old one had been opened to everybody with 0666.
    SaveSetting(application, section, "FirstLaunch", "1");
    ::umask(previous);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(GetSetting(application, section, "FirstLaunch"), QStringLiteral("1"));
}

TEST(Settings, WhatSavesKilledInTheMiddleLeftIsClearedAtTheNextSave) {
    TempFolder folder;
    SaveSetting(application, section, "FirstLaunch", "0");
    const QString settingsFolder = QFileInfo(Settings::filePath(application)).absolutePath();
    // The form to be cleared is a dot, the settings file's name, a dot, eight letters or digits
    // and .tmp. The names below each miss it by one point: five letters instead of eight, no dot
    // in front, or something after .tmp.
    const QStringList leftovers = {".Tarvelle.ini.a1B2c3D4.tmp", ".Tarvelle.ini.zzzzzzzz.tmp"};
    // Names that are not the program's temporary files stay.
    const QStringList others = {".Tarvelle.ini.court.tmp", "Tarvelle.ini.a1B2c3D4.tmp",
                                ".Tarvelle.ini.a1B2c3D4.tmp.bak", "notes.txt"};
    for (const QString& name : leftovers + others)
        folder.write("config/Tarvelle/" + name, "restes");
    // Saves another value than the first time, so that there is really something to write and the
    // clearing takes place with it.
    SaveSetting(application, section, "FirstLaunch", "1");
    QStringList expected = others;
    expected << QStringLiteral("Tarvelle.ini");
    // Both lists are sorted in the same way, as the order in which QDir gives names need not be
    // that of QStringList::sort.
    expected.sort();
    QStringList found = listing(settingsFolder);
    found.sort();
    EXPECT_EQ(found, expected);
}

TEST(Settings, ASaveWaitsForAnotherOneOfTheSameSettings) {
    TempFolder folder;
    SaveSetting(application, section, "FirstLaunch", "0");
    const QByteArray settingsFolder =
        QFile::encodeName(QFileInfo(Settings::filePath(application)).absolutePath());
    // What another program saving the same settings holds meanwhile.
    const int other = ::open(settingsFolder.constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the opened file and not to the process, so this one holds back a
    // save in the same process just as one from another program would. It is taken on the settings
    // folder, which stays in place while the file itself is replaced at each save.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the lock is let go: a save that waited for the lock can then only return once
        // this is true. The other way round, the save could finish between the two steps and the
        // test would fail by chance.
        released = true;
        ::flock(other, LOCK_UN);
    });
    SaveSetting(application, section, "FirstLaunch", "1");
    EXPECT_TRUE(released) << "saved while another save held the settings";
    // Joined before the descriptor is closed, because the thread still uses it to unlock.
    holder.join();
    ::close(other);
    EXPECT_EQ(GetSetting(application, section, "FirstLaunch"), QStringLiteral("1"));
}

TEST(Settings, AValueAlreadySavedIsNotWrittenAgain) {
    TempFolder folder;
    SaveSetting(application, section, "IndexCurrentTheme", "3");
    SaveSetting(application, section, "IndexCurrentMemo", "7");
    const QByteArray path = QFile::encodeName(Settings::filePath(application));
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    // The file is replaced by a rename and waited for on the disk: both are
    // counted, since a file system may give the new file the old one's number.
    struct Counted {
        // Puts counting functions in the place of two system calls; each counts and then passes
        // the call on to the real one, so saves work as usual. It is made after the first two
        // saves, which are therefore not counted.
        Counted() {
            SystemCalls& used = SystemCalls::used();
            used.renameat = [this](int folder, const char* from, const char* to, unsigned flags) {
                ++renames;
                return SystemCalls::real().renameat(folder, from, to, flags);
            };
            used.fsync = [this](int file) {
                ++syncs;
                return SystemCalls::real().fsync(file);
            };
        }
        // Puts all the real calls back, also when a failed ASSERT leaves the test early. The
        // functions hold a pointer to this object and must not stay in the shared table after it
        // is gone.
        ~Counted() { SystemCalls::used() = SystemCalls::real(); }
        int renames = 0;
        int syncs = 0;
    } counted;

    // Both keys are saved again with the values they already have. Neither save may replace the
    // file or wait for the disk.
    SaveSetting(application, section, "IndexCurrentTheme", "3");
    SaveSetting(application, section, "IndexCurrentMemo", "7");
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(counted.renames, 0);
    EXPECT_EQ(counted.syncs, 0);

    // Another value is written.
    SaveSetting(application, section, "IndexCurrentTheme", "4");
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    // One save makes the new file while the old one is still there, so their numbers must differ.
    // After two replacements the number freed by the first could come back, which is why the check
    // above also relies on the counts.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(counted.renames, 1);
    // Only asks for more than zero, as how many times a save waits for the disk is left open; the
    // rename must happen exactly once.
    EXPECT_GT(counted.syncs, 0);
    EXPECT_EQ(GetSetting(application, section, "IndexCurrentTheme"), QStringLiteral("4"));
}
