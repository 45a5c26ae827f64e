// The registry file as a file: who may write it, how large it may be, and
// several programs changing it at once. It names the libraries that hosts
// load, so a file another user could have written is not followed.

#include "support/FaultyCalls.h"
#include "support/TempFolder.h"

#include "com/Registry.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets the process's umask while it lives.
class Umask {
public:
    // umask() returns the mask it replaces, which is what the destructor puts back. The mask
    // belongs to the whole process, so objects of this class must end in the reverse order of
    // their making.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    // A copy would restore the same mask a second time, perhaps after another one had been set.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous;
};

struct stat statusOf(const QString& path) {
    struct stat status = {};
    // A failed stat is recorded as a test failure but does not stop the caller, which then gets a
    // zeroed structure.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

mode_t modeOf(const QString& path) {
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type:
    // a sticky folder gives 01777, not 0777.
    return statusOf(path).st_mode & 07777;
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QStringList listing(const QString& folder) {
    // Hidden and system entries are asked for, so that a lock or temporary file whose name starts
    // with a dot is seen too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The error a call raises, or none.
std::optional<vb::Error> errorOf(const std::function<void()>& call) {
    // Only vb::Error is turned into a value. An exception of another type passes through and fails
    // the test that made the call.
    try {
        call();
    } catch (const vb::Error& error) {
        return error;
    }
    return std::nullopt;
}

const QString someClass = QStringLiteral("CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}");
// The byte E0 followed by a space is not valid UTF-8, so this text comes through a rewrite
// unchanged only if the comment line is kept as bytes and not decoded and encoded again.
const QByteArray someText = "; tenu \xE0 la main\n"
                            "[CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32]\n"
                            "@=/opt/autre/libautre.so\n";

// The registry file of the current data folder, holding `bytes`.
QString writeRegistry(const TempFolder& folder, const QByteArray& bytes) {
    const QString path = com::Registry::filePath();
    // The helper is given a path relative to the temporary folder: mid() drops the folder's length
    // and one more for the slash. This holds only while filePath() lies below that folder.
    folder.write(path.mid(folder.path().size() + 1), bytes);
    return path;
}

} // namespace

TEST(RegistryFile, IsTheUsersAloneWhateverTheUmaskAndTheFoldersAboveAreLeftAlone) {
    TempFolder folder;
    // A data folder that others may write in is the user's business.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.dataHome()).constData(), 0777), 0);
    const QString path = com::Registry::filePath();
    const QString components = folderOf(path);
    {
        // A mask of 0 takes no bit away, so the 0600 and 0700 found below can only come from modes
        // that the registry asks for itself.
        const Umask open(0);
        com::Registry::update(
            [](com::Registry& r) { r.setValue(someClass, {}, QStringLiteral("un")); });
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(components), 0700u);
        com::Registry::update(
            [](com::Registry& r) { r.setValue(someClass, {}, QStringLiteral("deux")); });
        EXPECT_EQ(modeOf(path), 0600u) << "a rewrite makes a file of its own";

        // A data folder made on the way: the registry's own folder is private,
        // the ones above it follow the umask as any other program's would.
        const QString elsewhere = folder.file(QStringLiteral("nouveau/data"));
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // filePath() follows this variable, so the next change goes to a data folder that does not
        // exist yet and has to be made together with its parent.
        qputenv("XDG_DATA_HOME", QFile::encodeName(elsewhere));
        com::Registry::update(
            [](com::Registry& r) { r.setValue(someClass, {}, QStringLiteral("trois")); });
        EXPECT_EQ(modeOf(com::Registry::filePath()), 0600u);
        EXPECT_EQ(modeOf(folderOf(com::Registry::filePath())), 0700u);
        // The full 0777 is what an ordinary folder gets under a mask of 0, which shows that the
        // private mode was not applied to the parents as well.
        EXPECT_EQ(modeOf(elsewhere), 0777u);
        // Put back before the final checks, which must look at the first folder again: there the
        // last value is "deux", while "trois" went to the other one.
        qputenv("XDG_DATA_HOME", previous);
    }
    EXPECT_EQ(modeOf(folder.dataHome()), 0777u);
    EXPECT_EQ(listing(components), QStringList{"registry.ini"}) << "no lock or temporary left";
    EXPECT_EQ(com::Registry::read().value(someClass), QStringLiteral("deux"));
}

TEST(RegistryFile, OneThatAnotherUserCouldHaveWrittenIsNotFollowedUntilWrittenAgain) {
    const bool administrator = ::geteuid() == 0;
    // Gives back a function that applies the mode to the path it receives and says whether that
    // worked, which is the form the table below needs for its two preparation steps.
    const auto chmodTo = [](mode_t mode) {
        return [mode](const QString& path) {
            return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
    };
    // Someone else: only the administrator can give a file away.
    const auto giveAway = [administrator](const QString& path) {
        // Without administrator rights this gives false before chown is tried, and the loop then
        // skips the case.
        return administrator && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    const auto unchanged = [](const QString&) { return true; };
    struct Case {
        const char* name;
        // The two preparation steps, for the file and for its folder. Either one returning false
        // means that the case could not be set up.
        std::function<bool(const QString&)> file;
        std::function<bool(const QString&)> folder;
        const char* readRefusal;  // nothing: read as it is
        const char* writeRefusal; // nothing: written anew, 0600
        // True where a successful write must bring the folder to 0700. Where it is false the
        // folder keeps the mode it had: 0755 stays 0755, because nobody else can write there,
        // while the sticky 01777 is accepted for reading and still tightened by a write.
        bool folderTightened;
    };
    const Case cases[] = {
        {"a file others may write", chmodTo(0666), unchanged,
         "peut être modifié par d'autres utilisateurs", nullptr, false},
        {"a file its group may write", chmodTo(0620), unchanged,
         "peut être modifié par d'autres utilisateurs", nullptr, false},
        {"a folder others may write", unchanged, chmodTo(0777),
         "du registre peut être modifié par d'autres utilisateurs", nullptr, true},
        {"a folder its group may write", unchanged, chmodTo(0770),
         "du registre peut être modifié par d'autres utilisateurs", nullptr, true},
        {"a file of another user", giveAway, unchanged, "appartient à un autre utilisateur",
         nullptr, false},
        {"a folder of another user", unchanged, giveAway,
         "du registre appartient à un autre utilisateur", "le registre n'y est pas écrit", false},
        {"a file as the usual umask leaves it", chmodTo(0644), chmodTo(0755), nullptr, nullptr,
         false},
        {"a private file in a sticky folder others may write in", chmodTo(0600), chmodTo(01777),
         nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = writeRegistry(folder, someText);
        const QString components = folderOf(path);
        // The file is prepared before its folder, since a folder given away or closed first could
        // get in the way. An ordinary user may lack the right to do it, and the case is passed
        // over; for the administrator it is a failure.
        if (!c.file(path) || !c.folder(components)) {
            ASSERT_FALSE(administrator) << "could not be made";
            continue;
        }
        // Owner and modes are noted after the preparation and before the first read, so they
        // describe the state a refusal must leave alone.
        const struct stat fileBefore = statusOf(path);
        const mode_t folderBefore = modeOf(components);

        const std::optional<vb::Error> read = errorOf([] { com::Registry::read(); });
        if (c.readRefusal) {
            ASSERT_TRUE(read) << "followed";
            EXPECT_EQ(read->number(), 70);
            // Besides the reason, the message must name the folder, since section() with 0 and -2
            // drops the last part of the path ("/a/b/registry.ini" gives "/a/b"), and the tool
            // that puts things right.
            EXPECT_TRUE(read->description().contains(QString::fromUtf8(c.readRefusal)) &&
                        read->description().contains(path.section('/', 0, -2)) &&
                        read->description().contains(QStringLiteral("regserver")))
                << read->description().toStdString();
        } else {
            // The streamed text is evaluated only when the check fails, so the optional is
            // dereferenced only when it holds an error.
            EXPECT_FALSE(read) << read->description().toStdString();
        }
        // Reading never repairs anything: refused or not, the text is the same and no other file
        // has appeared.
        EXPECT_EQ(TempFolder::read(path), someText);
        EXPECT_EQ(listing(components), QStringList{"registry.ini"});

        // A registration that changes nothing in the text.
        const std::optional<vb::Error> written = errorOf([] {
            com::Registry::update([](com::Registry& r) {
                r.setValue(someClass + QStringLiteral("\\InprocServer32"), {},
                           QStringLiteral("/opt/autre/libautre.so"));
            });
        });
        EXPECT_EQ(TempFolder::read(path), someText);
        EXPECT_EQ(listing(components), QStringList{"registry.ini"});
        if (c.writeRefusal) {
            ASSERT_TRUE(written) << "written";
            EXPECT_TRUE(written->description().contains(QString::fromUtf8(c.writeRefusal)))
                << written->description().toStdString();
            // A refused write leaves the owner and the mode as the preparation made them, besides
            // the text checked above.
            EXPECT_EQ(statusOf(path).st_uid, fileBefore.st_uid);
            EXPECT_EQ(modeOf(path), fileBefore.st_mode & 07777);
            continue;
        }
        ASSERT_FALSE(written) << written->description().toStdString();
        EXPECT_EQ(modeOf(path), 0600u);
        // For the file given away, this shows that the write put a file of the caller's own in its
        // place.
        EXPECT_EQ(statusOf(path).st_uid, ::geteuid());
        EXPECT_EQ(modeOf(components), c.folderTightened ? 0700u : folderBefore);
        // Whatever the first read said, one successful write is enough for the next read to accept
        // the registry.
        const std::optional<vb::Error> again = errorOf([] { com::Registry::read(); });
        EXPECT_FALSE(again) << again->description().toStdString();
    }
}

TEST(RegistryFile, IsReadUpToItsLargestSizeAndNeverWrittenPastIt) {
    TempFolder folder;
    QByteArray largest = someText;
    while (largest.size() < com::Registry::largestFile)
        largest += "; remplissage\n";
    // The padding overshoots, so it is cut to one byte less than the limit and closed with a
    // newline. The file then has exactly largestFile bytes and its last line is complete.
    largest.truncate(com::Registry::largestFile - 1);
    largest += '\n';
    const QString path = writeRegistry(folder, largest);
    EXPECT_EQ(com::Registry::read().value(someClass + QStringLiteral("\\InprocServer32")),
              QStringLiteral("/opt/autre/libautre.so"));

    // The file is already full, so any added entry takes it past the limit. The refusal must come
    // before the old text is touched, as the comparison below shows.
    const std::optional<vb::Error> grown = errorOf([] {
        com::Registry::update(
            [](com::Registry& r) { r.setValue(someClass, {}, QStringLiteral("Autre")); });
    });
    ASSERT_TRUE(grown);
    EXPECT_TRUE(grown->description().contains(QStringLiteral("dépasserait")))
        << grown->description().toStdString();
    EXPECT_EQ(TempFolder::read(path), largest);

    com::Registry::update([](com::Registry& r) {
        r.removeValue(someClass + QStringLiteral("\\InprocServer32"), {});
    });
    // Only the value's own line goes. The section header above it and all the padding stay byte
    // for byte.
    EXPECT_EQ(TempFolder::read(path), QByteArray(largest).replace("@=/opt/autre/libautre.so\n", ""))
        << "a change that keeps it within its size is written";
}

TEST(RegistryFile, ProgramsChangingItAtOnceKeepEachOthersEntries) {
    TempFolder folder;
    // Kept by hand before, with a class that nobody here touches.
    const QByteArray resident = "; tenu \xE0 la main\n"
                                "ligne que personne ne comprend\n"
                                "[CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InprocServer32]\n"
                                "@=/opt/resident/libresident.so\n";
    const QString path = writeRegistry(folder, resident);
    // 8 programs, 55 rounds of a registration and an unregistration each, but
    // the last: 872 changes, each read back by the program that made it.
    constexpr int workers = 8;
    // A worker makes 2 × 55 - 1 = 109 changes, as its last round does not unregister, and 8 × 109
    // gives the 872 above.
    constexpr int rounds = 55;
    std::vector<std::unique_ptr<QProcess>> running;
    for (int worker = 0; worker < workers; ++worker) {
        // A QProcess can be neither copied nor moved, so the vector holds pointers that it can
        // move when it grows.
        running.push_back(std::make_unique<QProcess>());
        // The worker reports its fault on standard error; merging the channels lets the single
        // readAll() below show it.
        running.back()->setProcessChannelMode(QProcess::MergedChannels);
        // start() does not wait for the program to finish, so all the workers are launched before
        // the first wait and their changes overlap.
        running.back()->start(
            QStringLiteral(REGISTRY_WORKER),
            {QString::number(worker), QString::number(workers), QString::number(rounds)});
    }
    for (int worker = 0; worker < workers; ++worker) {
        QProcess& process = *running[size_t(worker)];
        ASSERT_TRUE(process.waitForFinished(120000)) << "worker " << worker;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    }
    const QByteArray after = TempFolder::read(path);
    // A comparison of bytes, so the line nobody understands and the byte that is not UTF-8 must
    // have survived every rewrite, in their place at the top.
    EXPECT_TRUE(after.startsWith(resident)) << "what was there moved";
    const com::Registry registry = com::Registry::read();
    for (int worker = 0; worker < workers; ++worker)
        EXPECT_EQ(registry.value(QStringLiteral("Travailleur.%1\\CLSID").arg(worker)),
                  QString::number(worker))
            << "the last registration of worker " << worker << " is lost";
    // One key for the resident class and two for each worker, its InprocServer32 key and its
    // ProgID's CLSID key: 1 + 2 × 8 = 17. A key left over from an unregistration would raise the
    // count.
    EXPECT_EQ(registry.keys().size(), 1 + 2 * workers);
    EXPECT_EQ(listing(folderOf(path)), QStringList{"registry.ini"});
    EXPECT_EQ(modeOf(path), 0600u);
}

// A fault at any one system call of a change: the change is refused with the
// system's reason, the file keeps its old text, nothing is left beside it,
// and once the fault is gone the same change goes through. Once the new file
// has its name, only the folder's sync is left: the change has taken place.
TEST(RegistryFile, AFaultAtAnyStepOfAChangeLeavesTheFileAsItWas) {
    TempFolder folder;
    const QString path = writeRegistry(folder, someText);
    const auto change = [] {
        com::Registry::update(
            [](com::Registry& r) { r.setValue(someClass, {}, QStringLiteral("/opt/libneuf.so")); });
    };
    std::vector<std::string> steps;
    {
        // A first run without a fault records the system calls in their order. Their positions in
        // this list are the steps that the loops below make fail one at a time.
        FaultyCalls counting;
        change();
        steps = counting.calls;
    }
    const QByteArray changed = TempFolder::read(path);
    // If the two texts were equal, the checks below could not tell a refused change from one that
    // took place.
    ASSERT_NE(changed, someText);
    const int renamed = FaultyCalls::indexOf(steps, "renameat");
    ASSERT_GE(renamed, 0);
    // Makes sure the recording saw the calls that matter; without them the loop would pass while
    // testing nothing. Closing the written file has a name of its own, apart from the plain
    // "close" that may fail without harm.
    for (const char* point : {"read", "write", "fsync", "close (écrit)", "fchmod"})
        EXPECT_GE(FaultyCalls::indexOf(steps, point), 0) << point;

    for (const int error : {EIO, ENOSPC}) {
        for (int step = 0; step < int(steps.size()); ++step) {
            SCOPED_TRACE(std::to_string(step) + " " + steps[step] + " errno " +
                         std::to_string(error));
            // Each turn ends with a successful change, so the old text is put back to start the
            // next one from the same state.
            writeRegistry(folder, someText);
            std::optional<vb::Error> raised;
            {
                FaultyCalls faulty;
                faulty.failAt = step;
                faulty.error = error;
                raised = errorOf(change);
                // Shows that the chosen step was really reached, and guards the index used on the
                // next line.
                ASSERT_GT(int(faulty.calls.size()), step);
                ASSERT_EQ(faulty.calls[step], steps[step]) << "the same steps each time";
            }
            // Closing the file that was only read says nothing of the change.
            if (step > renamed || steps[step] == "close") {
                EXPECT_FALSE(raised.has_value()) << raised->description().toStdString();
                EXPECT_EQ(TempFolder::read(path), changed);
            } else {
                ASSERT_TRUE(raised.has_value());
                EXPECT_TRUE(raised->description().contains(path)) << raised->what();
                EXPECT_TRUE(raised->description().contains(vb::systemErrorText(error)))
                    << raised->what();
                EXPECT_EQ(TempFolder::read(path), someText);
            }
            EXPECT_EQ(listing(folderOf(path)), QStringList{"registry.ini"});
            // The change is repeated without a fault, so a lock or a half-made file left by the
            // failed attempt would show here.
            change();
            EXPECT_EQ(TempFolder::read(path), changed);
        }
    }
}

TEST(RegistryFile, InterruptedCallsShortWritesAndAFullDevice) {
    TempFolder folder;
    const QString path = writeRegistry(folder, someText);
    const auto change = [](const QString& library) {
        return errorOf([&] {
            com::Registry::update([&](com::Registry& r) { r.setValue(someClass, {}, library); });
        });
    };
    std::vector<std::string> steps;
    {
        FaultyCalls counting;
        ASSERT_FALSE(change(QStringLiteral("/opt/un.so")));
        steps = counting.calls;
    }
    // The first three cases interrupt one call with EINTR while writes are held to 2 bytes; the
    // last sets no error and holds them to 1. Every one of these changes must succeed.
    const struct {
        const char* call;
        int error;
        size_t writeAtMost;
    } cases[] = {{"write", EINTR, 2}, {"fsync", EINTR, 2}, {"read", EINTR, 2}, {"", 0, 1}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Each turn uses a new name, lib1.so and then lib2.so and so on, so the value found on
        // disk can only come from this turn's change.
        const QString library = QStringLiteral("/opt/lib%1.so").arg(++round);
        FaultyCalls faulty;
        faulty.failAt = FaultyCalls::indexOf(steps, c.call);
        faulty.error = c.error;
        faulty.writeAtMost = c.writeAtMost;
        const std::optional<vb::Error> raised = change(library);
        EXPECT_FALSE(raised.has_value()) << raised->what();
        // The text is fetched by the test's own helper and parsed by fromText(), which checks what
        // is on disk without asking Registry::read() to do it.
        EXPECT_EQ(com::Registry::fromText(TempFolder::read(path)).value(someClass), library);
    }

    // A device that takes nothing is a full disk, not a write that never ends.
    const QByteArray kept = TempFolder::read(path);
    std::optional<vb::Error> raised;
    {
        FaultyCalls full;
        // With no byte accepted, a loop that only retries short writes would go round forever. The
        // change has to end with an error that says the disk is full.
        full.writeAtMost = 0;
        raised = change(QStringLiteral("/opt/jamais.so"));
    }
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->description(),
              QStringLiteral("Impossible d'écrire le registre %1 : disque plein").arg(path));
    EXPECT_EQ(TempFolder::read(path), kept);
    EXPECT_EQ(listing(folderOf(path)), QStringList{"registry.ini"});
}
