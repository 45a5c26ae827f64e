// The component layer with a real in-process server, the tray icon control,
// reached only through the registry: loading and unloading the library,
// refusing what is no sound library, keeping the registry file whole, and the
// registration tool.

#include "support/TempFolder.h"
#include "zorbin/ShellRecorder.h"
#include "zorbin/ZorbinIds.h"

#include "com/IClassFactory.h"
#include "com/Registry.h"
#include "com/ServerLibraries.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

QString library() {
    // The canonical path has its links resolved, so the path handed to the registry and the one
    // asked of isLoaded() are the same string.
    return QFileInfo(QStringLiteral(ZORBIN_LIBRARY)).canonicalFilePath();
}

struct RegServerRun {
    int exitCode;
    QString out;
    QString err;
};

RegServerRun regserver(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(REGSERVER_PROGRAM), arguments);
    process.waitForFinished(30000);
    // A crash is given as -1, which cannot be mistaken for the 0 or the 1 that the tests expect
    // from a run that ended by itself.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class InprocServers : public ::testing::Test {
protected:
    // Runs after the test's local objects are gone and before the fixture's members are destroyed,
    // so the library is let go while the folder and the recorder still exist.
    void TearDown() override { com::ServerLibraries::CoFreeUnusedLibraries(); }
    // Declared first, so it is destroyed last, after the recorder.
    TempFolder folder;
    ShellRecorder shell;
};

TEST_F(InprocServers, UnregisteringLeavesWhatOthersPutUnderTheSameKeys) {
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    const QString key = QStringLiteral("CLSID\\{614A4CD6-2246-4E81-9547-50523EF4A124}");
    // Adds what another program might have: a value on the class key itself and a subkey below it,
    // neither of them written by the library's registration.
    com::Registry::update([&](com::Registry& r) {
        r.setValue(key, QStringLiteral("AppID"), QStringLiteral("ailleurs"));
        r.setValue(key + QStringLiteral(
                             "\\Implemented Categories\\{0DE86A57-2BAA-11CF-A229-00AA003D7352}"),
                   {}, {});
    });
    ASSERT_EQ(com::ServerLibraries::unregisterServer(library()), com::S_OK);
    const com::Registry after = com::Registry::read();
    EXPECT_EQ(after.value(key, QStringLiteral("AppID")), QStringLiteral("ailleurs"));
    // The class's own default value is gone although its key remains, held by the two foreign
    // entries. Removing the whole key would have lost them.
    EXPECT_FALSE(after.value(key).has_value());
    EXPECT_TRUE(after.hasKey(
        key + QStringLiteral("\\Implemented Categories\\{0DE86A57-2BAA-11CF-A229-00AA003D7352}")));
    EXPECT_FALSE(after.hasKey(key + QStringLiteral("\\InprocServer32")));
    EXPECT_FALSE(after.hasKey(QStringLiteral("Zorbin.Zorbin")));
    EXPECT_FALSE(after.hasKey(QStringLiteral("Zorbin.Zorbin\\CLSID")));
}

TEST_F(InprocServers, LibraryIsUnloadedOnceItsLastObjectAndLockAreGone) {
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    auto loadedBySystem = [] {
        // RTLD_NOLOAD maps nothing: it gives a handle only if the library is already in the
        // process. Such a handle counts as a reference, so without the dlclose() this probe would
        // itself keep the library loaded.
        void* handle = dlopen(QFile::encodeName(library()).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    };
    EXPECT_FALSE(loadedBySystem()) << "registration leaves the library unloaded";

    com::ComPtr<com::IUnknown> control =
        com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
    com::ServerLibraries::CoFreeUnusedLibraries();
    EXPECT_TRUE(com::ServerLibraries::isLoaded(library())) << "an object still lives";

    void* rawFactory = nullptr;
    ASSERT_EQ(com::ServerLibraries::CoGetClassObject(zorbinIds::classId,
                                                     com::IClassFactory::interfaceId, &rawFactory),
              com::S_OK);
    // attach() takes over the reference that CoGetClassObject handed out instead of adding one, so
    // reset() below really gives it up.
    auto factory =
        com::ComPtr<com::IClassFactory>::attach(static_cast<com::IClassFactory*>(rawFactory));
    // The lock is taken before the factory and the control are released. After that no object is
    // left, and only the lock can explain why the library stays.
    factory->LockServer(true);
    factory.reset();
    control.reset();
    com::ServerLibraries::CoFreeUnusedLibraries();
    EXPECT_TRUE(com::ServerLibraries::isLoaded(library())) << "the lock holds it";

    // The first factory was released, so another is fetched to undo the lock. The lock belongs to
    // the library and not to the factory object that took it.
    ASSERT_EQ(com::ServerLibraries::CoGetClassObject(zorbinIds::classId,
                                                     com::IClassFactory::interfaceId, &rawFactory),
              com::S_OK);
    factory = com::ComPtr<com::IClassFactory>::attach(static_cast<com::IClassFactory*>(rawFactory));
    factory->LockServer(false);
    factory.reset();
    // Without being asked: the event loop runs the check once the last one goes.
    QCoreApplication::processEvents();
    EXPECT_FALSE(com::ServerLibraries::isLoaded(library()));
    // Asks the system loader too, since the layer's own record could say unloaded while the
    // library was still mapped.
    EXPECT_FALSE(loadedBySystem());

    // And it comes back for the next object.
    control = com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
    EXPECT_TRUE(com::ServerLibraries::isLoaded(library()));
}

TEST_F(InprocServers, AnErrorOfTheControlKeepsItsTextsOnceTheLibraryIsUnloaded) {
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    // Declared outside the block, so that the error outlives the control, which must be gone
    // before the library can be unloaded.
    std::optional<vb::Error> kept;
    {
        const com::ComPtr<com::IUnknown> control =
            com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
        const auto dispatch = control.queryInterface<com::IDispatch>(com::IDispatch::interfaceId);
        vb::VariantArray args;
        try {
            // No member of the control has this number, so the call raises an error from code
            // inside the library.
            dispatch->Invoke(0x12345, com::InvokeKind::Method, args, nullptr);
        } catch (const vb::Error& error) {
            // Copying a QString shares its data, and the data of a QStringLiteral lies in the
            // binary that holds it. The copy alone would therefore not protect the texts from the
            // unloading that follows.
            kept = error;
        }
    }
    ASSERT_TRUE(kept);
    com::ServerLibraries::CoFreeUnusedLibraries();
    ASSERT_FALSE(com::ServerLibraries::isLoaded(library()));
    void* handle = dlopen(QFile::encodeName(library()).constData(), RTLD_NOW | RTLD_NOLOAD);
    // If the library were still mapped, the checks below would succeed even with texts that point
    // into it, and would prove nothing.
    ASSERT_EQ(handle, nullptr) << "the library's pages are still there to read";

    EXPECT_EQ(kept->number(), 438);
    EXPECT_EQ(kept->source(), QStringLiteral("Zorbin"));
    EXPECT_EQ(kept->description(), QStringLiteral("Propriété ou méthode non gérée par cet objet"));
    EXPECT_STREQ(kept->what(), "Zorbin (438) : Propriété ou méthode non gérée par cet objet");
}

TEST_F(InprocServers, RegServerRegistersUnregistersAndShowsTheDescriptor) {
    const RegServerRun added = regserver({library()});
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    // Read from this process after the tool has ended, so it also shows that both use the same
    // data folder.
    EXPECT_TRUE(com::Registry::read().hasKey(QStringLiteral("Zorbin.Zorbin\\CLSID")));

    const RegServerRun info = regserver({QStringLiteral("/info"), library()});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    // Each text is looked for by itself and in any order, so a failure names the one that is
    // missing without depending on the layout of the rest.
    for (const char* expected :
         {"Bibliothèque de types Zorbin {F3090862-1CF3-4DF2-9A33-B142D9D409D4}, version 3.0, "
          "langue 0, attributs : control",
          "0x60030004  méthode   Show() As Variant",
          "0x68030002  proplet   ToolTipText(ByRef stData As String)",
          "« Renvoie ou définit un graphisme à afficher dans un contrôle. »",
          "0x00000003  méthode   MouseUp(ByRef Button As vbButton)",
          "ProgID Zorbin.Zorbin, modèle de threads Apartment, état 0x20591, image 30000",
          "vbRight = 2", "Image 30000 : 16 x 15, 24 bits par pixel", "FILEVERSION=1.0.0.2",
          "FileVersion=1.00.0002", "[040C04B0]", "OLESelfRegister=", "ProductName=zorbin",
          "InternalName=zorbin", "OriginalFilename=libzorbin.so"})
        EXPECT_TRUE(info.out.contains(QString::fromUtf8(expected))) << expected;

    const RegServerRun removed = regserver({QStringLiteral("/u"), library()});
    EXPECT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_FALSE(com::Registry::read().hasKey(QStringLiteral("Zorbin.Zorbin\\CLSID")));

    struct Failure {
        QStringList arguments;
        const char* message;
    };
    // Only a path is made here and no file, whereas the next line does write one, with text in
    // place of a library.
    const QString missing = folder.file(QStringLiteral("absente.so"));
    const QString notElf = folder.write(QStringLiteral("texte.so"), "pas une bibliothèque");
    // The tool's own program serves as an ELF file that has no descriptor section, which separates
    // that refusal from the one for a file that is not ELF at all. The last case passes no
    // argument.
    const Failure failures[] = {
        {{missing}, "échec de l'inscription"},
        {{QStringLiteral("/u"), missing}, "échec de la désinscription"},
        {{QStringLiteral("/info"), notElf}, "n'est pas une bibliothèque ELF"},
        {{QStringLiteral("/info"), QStringLiteral(REGSERVER_PROGRAM)},
         "ne contient pas de section"},
        {{}, "usage"},
    };
    for (const Failure& f : failures) {
        const RegServerRun run = regserver(f.arguments);
        EXPECT_NE(run.exitCode, 0) << f.message;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(f.message))) << run.err.toStdString();
    }
}

namespace {

// Where the loadable segments of a 64-bit library end in its file.
quint64 endOfSegments(const QByteArray& elf) {
    Elf64_Ehdr header;
    // The bytes are copied into a structure because a byte array does not promise the alignment
    // that a direct cast would need.
    std::memcpy(&header, elf.constData(), sizeof header);
    quint64 end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.constData() + header.e_phoff + i * sizeof segment,
                    sizeof segment);
        // The size in the file counts here, not the size in memory, which may add zeroed bytes
        // that the file does not hold. A segment at offset 0x1000 with 0x234 bytes ends at 0x1234;
        // the largest such end is returned.
        if (segment.p_type == PT_LOAD)
            end = std::max<quint64>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// The first loadable segment's header, to damage it.
Elf64_Phdr* firstLoad(QByteArray& elf) {
    Elf64_Ehdr header;
    std::memcpy(&header, elf.constData(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        // data() detaches the array from any copy it shares its bytes with, so writing through the
        // result changes this array alone. The pointer holds only as long as the array keeps its
        // buffer.
        auto* segment = reinterpret_cast<Elf64_Phdr*>(elf.data() + header.e_phoff) + i;
        if (segment->p_type == PT_LOAD)
            return segment;
    }
    return nullptr;
}

} // namespace

TEST_F(InprocServers, ALibraryCutShortOrDamagedIsRefusedBeforeItIsMapped) {
    const QByteArray whole = TempFolder::read(library());
    ASSERT_GT(whole.size(), 4096);
    const qsizetype segmentsEnd = qsizetype(endOfSegments(whole));
    ASSERT_GT(segmentsEnd, 64);
    // Something must follow the segments, here the section table, or the cut right after them
    // would leave a whole file.
    ASSERT_LT(segmentsEnd, whole.size());
    struct Case {
        const char* name;
        // A function, so that each damaged copy is built only when its turn comes.
        std::function<QByteArray()> bytes;
        const char* reason;
    };
    // The cuts move forward through the file. 40 bytes end inside the 64-byte ELF header, and 64 +
    // 20 = 84 bytes stop short of a first 56-byte segment entry; later cuts fall within the
    // segments, at their end and on the last byte. The cases after them keep the full length and
    // spoil one header field.
    const Case cases[] = {
        {"empty", [] { return QByteArray(); }, "n'est pas une bibliothèque ELF"},
        {"cut in its file header", [&] { return whole.left(40); }, "en-tête ELF tronqué"},
        {"cut in its segment table", [&] { return whole.left(64 + 20); },
         "table des segments illisible"},
        {"cut inside a loadable segment", [&] { return whole.left(segmentsEnd / 2); },
         "dépasse la fin du fichier"},
        {"cut one byte short of its segments' end", [&] { return whole.left(segmentsEnd - 1); },
         "dépasse la fin du fichier"},
        {"cut right after its segments", [&] { return whole.left(segmentsEnd); },
         "table des sections illisible"},
        {"cut by its last byte", [&] { return whole.left(whole.size() - 1); },
         "table des sections illisible"},
        {"segment entries of the wrong size",
         [&] {
             QByteArray b = whole;
             // A 64-bit segment entry takes 56 bytes, so with 40 the table would be read at the
             // wrong steps.
             reinterpret_cast<Elf64_Ehdr*>(b.data())->e_phentsize = 40;
             return b;
         },
         "table des segments illisible"},
        {"a segment that runs past the end",
         [&] {
             QByteArray b = whole;
             firstLoad(b)->p_filesz = quint64(whole.size()) * 2;
             // Both sizes are raised together. With the file size alone, the segment would be
             // larger in the file than in memory, which is the refusal another case checks.
             firstLoad(b)->p_memsz = quint64(whole.size()) * 2;
             return b;
         },
         "dépasse la fin du fichier"},
        {"a segment larger in the file than in memory",
         [&] {
             QByteArray b = whole;
             firstLoad(b)->p_memsz = 0;
             return b;
         },
         "plus grand dans le fichier qu'en mémoire"},
        {"an executable",
         [&] {
             QByteArray b = whole;
             // A shared library has the type ET_DYN. Everything else in the copy is unchanged, so
             // only the type can be the reason for the refusal.
             reinterpret_cast<Elf64_Ehdr*>(b.data())->e_type = ET_EXEC;
             return b;
         },
         "n'est pas une bibliothèque partagée"},
    };
    // The sound library is registered once, which gives the ProgID and the class their entries.
    // Each case then only points the class's InprocServer32 value at its own copy.
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    const QString classKey =
        QStringLiteral("CLSID\\%1\\InprocServer32").arg(zorbinIds::classId.toString());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each copy has a folder of its own (copie0, copie1 and so on) under the same file name,
        // so no path comes back and isLoaded() cannot answer for an earlier case.
        const QString copy =
            folder.write(QStringLiteral("copie%1/libzorbin.so").arg(index++), c.bytes());
        const QString reason = QString::fromUtf8(c.reason);

        // The registration tool says why, in French.
        const RegServerRun run = regserver({copy});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("échec de l'inscription")) &&
                    run.err.contains(reason))
            << run.err.toStdString();
        QString error;
        // The same refusal inside this process, where the reason comes back through the second
        // argument and not on the tool's standard error.
        EXPECT_TRUE(com::FAILED(com::ServerLibraries::registerServer(copy, &error)));
        EXPECT_TRUE(error.contains(reason)) << error.toStdString();

        // A host that finds the copy in the registry gets 429, and goes on.
        com::Registry::update([&](com::Registry& r) { r.setValue(classKey, {}, copy); });
        try {
            com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
            ADD_FAILURE() << "made from a damaged library";
        } catch (const vb::Error& e) {
            EXPECT_EQ(e.number(), 429);
            EXPECT_TRUE(e.description().contains(QStringLiteral("ne peut pas créer l'objet")) &&
                        e.description().contains(reason))
                << e.description().toStdString();
        }
        EXPECT_FALSE(com::ServerLibraries::isLoaded(copy));
        // A null handle shows that the loader never kept the file, whatever the layer's own record
        // says. If there is one, it is closed so that the probe adds no reference.
        void* handle = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << "mapped";
        if (handle)
            dlclose(handle);
    }
    // The whole library beside them still serves.
    com::Registry::update([&](com::Registry& r) { r.setValue(classKey, {}, library()); });
    EXPECT_TRUE(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")));
}

// Only a regular file is read as a library: a pipe would hold the program
// before its window, and a device such as /dev/zero would be read without
// end. Each is refused at once, with the same 429 as a file cut short.
TEST_F(InprocServers, ALibraryThatIsNoRegularFileIsRefusedWithoutBeingRead) {
    const QString pipe = folder.file(QStringLiteral("tube/libzorbin.so"));
    QDir().mkpath(QFileInfo(pipe).absolutePath());
    // Nobody opens the writing end, so a plain open for reading would wait forever. A test that
    // hangs here means that the pipe was opened before its type was checked.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString directory = folder.file(QStringLiteral("dossier/libzorbin.so"));
    QDir().mkpath(directory);
    const QString link = folder.file(QStringLiteral("lien/libzorbin.so"));
    QDir().mkpath(QFileInfo(link).absolutePath());
    // The link itself has an ordinary library name; the refusal must come from the type of what it
    // points to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    const struct {
        const char* name;
        QString path;
        const char* reason;
    } cases[] = {
        {"a device without end", QStringLiteral("/dev/zero"), "ce n'est pas un fichier ordinaire"},
        {"a link to it", link, "ce n'est pas un fichier ordinaire"},
        {"a pipe", pipe, "ce n'est pas un fichier ordinaire"},
        {"a folder", directory, "c'est un dossier et non un fichier"},
    };
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    const QString classKey =
        QStringLiteral("CLSID\\%1\\InprocServer32").arg(zorbinIds::classId.toString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reason = QString::fromUtf8(c.reason);

        const RegServerRun run = regserver({c.path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("échec de l'inscription")) &&
                    run.err.contains(reason))
            << run.err.toStdString();
        QString error;
        // Called in this process as well as through the tool, so a blocking read would hold the
        // test itself and not only a child that can be given up on.
        EXPECT_TRUE(com::FAILED(com::ServerLibraries::registerServer(c.path, &error)));
        EXPECT_TRUE(error.contains(reason)) << error.toStdString();

        com::Registry::update([&](com::Registry& r) { r.setValue(classKey, {}, c.path); });
        try {
            com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin"));
            ADD_FAILURE() << "made from what is no library";
        } catch (const vb::Error& e) {
            EXPECT_EQ(e.number(), 429);
            EXPECT_TRUE(e.description().contains(QStringLiteral("ne peut pas créer l'objet")) &&
                        e.description().contains(reason))
                << e.description().toStdString();
        }
        EXPECT_FALSE(com::ServerLibraries::isLoaded(c.path));
    }
    // The pipe must still be there and still not be a regular file.
    EXPECT_TRUE(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile()) << "the pipe was replaced";
    com::Registry::update([&](com::Registry& r) { r.setValue(classKey, {}, library()); });
    EXPECT_TRUE(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")));
}

namespace {

// Every entry below a folder with its type, mode and, for a file, its bytes:
// what an operation that was refused must leave as it was.
QStringList snapshot(const QString& top) {
    QStringList entries;
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Filled by lstat, which describes a link itself and not its target, so a link swapped for
        // a file would change the entry.
        struct stat status = {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mode is written in octal with its type bits, so a private regular file gives 100600
        // and a folder in its place starts with 40.
        QString entry = QStringLiteral("%1 %2").arg(path).arg(status.st_mode, 0, 8);
        // Only regular files are opened, since reading a pipe would block. The hash stands for the
        // bytes and keeps the compared lines short.
        if (S_ISREG(status.st_mode))
            entry += QLatin1Char(' ') +
                     QString::fromLatin1(
                         QCryptographicHash::hash(TempFolder::read(path), QCryptographicHash::Sha1)
                             .toHex());
        entries.append(entry);
    }
    // The iterator promises no order, and two snapshots are compared as lists.
    entries.sort();
    return entries;
}

mode_t modeOf(const QString& path) {
    // Zeroed first, so a path that cannot be examined gives the mode 0 and fails the comparison
    // with an expected mode.
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// Why a host could not make the control, by ProgID and by class id, or what
// it made instead.
QStringList hostRefusals() {
    QStringList reasons;
    // The list has two entries, the ProgID first and the class id second, so callers check both
    // ways of naming the control.
    for (const QString& name : {QStringLiteral("Zorbin.Zorbin"), zorbinIds::classId.toString()}) {
        try {
            com::ServerLibraries::CreateObject(name);
            reasons.append(QStringLiteral("made by ") + name);
        } catch (const vb::Error& error) {
            // Error 429 is the one a host expects when an object cannot be made. Any other number
            // is written into the text, so that a failed check shows which error came instead.
            reasons.append(error.number() == 429 ? error.description()
                                                 : QStringLiteral("error %1 by %2: %3")
                                                       .arg(error.number())
                                                       .arg(name, error.description()));
        }
    }
    return reasons;
}

} // namespace

TEST_F(InprocServers, HostileRegistryFilesAreReadAsTheyAreOrRefusedAndNeverDamaged) {
    const QString path = com::Registry::filePath();
    const QString components = QFileInfo(path).absolutePath();
    // Turns the absolute path into one below the temporary folder, as the helper wants it: the
    // folder's length and one for the slash are dropped.
    const auto write = [&](const QByteArray& bytes) {
        folder.write(path.mid(folder.path().size() + 1), bytes);
    };
    struct Case {
        const char* name;
        // Run once the registry's folder has been cleared away, so it has to make the folders it
        // needs.
        std::function<void()> make;
        // Nothing: read as it is, and the class registered into it and away
        // again; otherwise why a host, the registration and the
        // unregistration are refused.
        const char* refusal;
        // Looked at only when nothing is refused. True asks that registering and unregistering
        // give back the very same bytes; false asks only that the old bytes are still the
        // beginning of the file.
        bool restoredExactly;
    };
    const Case cases[] = {
        {"an empty file", [&] { write({}); }, nullptr, false},
        {"a file of NUL bytes", [&] { write(QByteArray(4096, '\0')); }, nullptr, false},
        {"a line of half the largest size",
         [&] { write(QByteArray(com::Registry::largestFile / 2, 'x') + "\n[Autre]\n@=valeur\n"); },
         nullptr, true},
        {"a registration padded past the largest size",
         [&] {
             // An ASSERT that fails here leaves only this function, not the whole test.
             ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
             QByteArray text = TempFolder::read(path);
             // Goes on until the size is past the limit. The registration inside is sound, so the
             // refusal can only be about the size.
             while (text.size() <= com::Registry::largestFile)
                 text += "; remplissage\n";
             write(text);
         },
         "dépasse la taille qu'un registre peut avoir", false},
        {"a folder in place of the file",
         [&] { folder.write(path.mid(folder.path().size() + 1) + "/garde", "gardé"); },
         "est un dossier et non un fichier", false},
        {"a pipe in place of the file",
         [&] {
             // The folder was removed before this case, and mkfifo does not make missing parents.
             QDir().mkpath(components);
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         "n'est pas un fichier ordinaire", false},
        {"a file in place of the folder",
         [&] { folder.write(components.mid(folder.path().size() + 1), "gardé"); },
         "n'est pas un dossier", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a plain file where the folder belongs, and each kind
        // needs its own way of being removed.
        if (QFileInfo(components).isDir())
            QDir(components).removeRecursively();
        else
            QFile::remove(components);
        c.make();
        // Taken over the whole data folder, so a stray lock, a temporary file or a changed mode
        // anywhere in it is seen, besides a change to the registry itself.
        const QStringList before = snapshot(folder.dataHome());
        // Not opened when it is not a file: a pipe would hold the test.
        const QByteArray text = QFileInfo(path).isFile() ? TempFolder::read(path) : QByteArray();
        const QString notRegistered = QStringLiteral("n'est pas inscrite");

        const QStringList refusals = hostRefusals();
        EXPECT_EQ(snapshot(folder.dataHome()), before);
        // A file that is merely odd is readable but holds no such class, so the host is told that
        // the class is not registered. The other files give their own reason.
        const QString expected = c.refusal ? QString::fromUtf8(c.refusal) : notRegistered;
        for (const QString& reason : refusals)
            EXPECT_TRUE(reason.contains(expected)) << reason.toStdString();
        EXPECT_FALSE(com::ServerLibraries::isLoaded(library()));

        const RegServerRun added = regserver({library()});
        if (c.refusal) {
            EXPECT_EQ(added.exitCode, 1);
            EXPECT_TRUE(added.err.contains(QStringLiteral("échec de l'inscription")) &&
                        added.err.contains(expected))
                << added.err.toStdString();
            EXPECT_EQ(snapshot(folder.dataHome()), before);
            // Unregistering must refuse as well: treating an unreadable registry as empty would
            // report success for nothing done, or write over what is there.
            const RegServerRun removed = regserver({QStringLiteral("/u"), library()});
            EXPECT_EQ(removed.exitCode, 1);
            EXPECT_TRUE(removed.err.contains(QStringLiteral("échec de la désinscription")) &&
                        removed.err.contains(expected))
                << removed.err.toStdString();
            EXPECT_EQ(snapshot(folder.dataHome()), before);
            continue;
        }
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
        const QByteArray registered = TempFolder::read(path);
        // The registration is added after the old bytes, which stay as they were even when they
        // are not registry text.
        EXPECT_TRUE(registered.startsWith(text)) << "what was there is kept";
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")));
        // The object made on the line above is already released. Unloading the library now lets
        // the next case check that its own refusals load nothing.
        com::ServerLibraries::CoFreeUnusedLibraries();

        const RegServerRun removed = regserver({QStringLiteral("/u"), library()});
        ASSERT_EQ(removed.exitCode, 0) << removed.err.toStdString();
        const QByteArray unregistered = TempFolder::read(path);
        EXPECT_TRUE(unregistered.startsWith(text));
        if (c.restoredExactly) {
            EXPECT_EQ(unregistered, text);
        }
        EXPECT_FALSE(com::Registry::read().hasKey(QStringLiteral("Zorbin.Zorbin")));
    }
}

TEST_F(InprocServers, AHostFollowsNoRegistryOthersMayWriteUntilItIsRegisteredAgain) {
    const QString path = com::Registry::filePath();
    const QString components = QFileInfo(path).absolutePath();
    struct Case {
        const char* name;
        // The path whose mode is loosened: the registry file in one case, its folder in the other.
        QString opened;
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"the file", path, 0666, "Le registre"},
        {"its folder", components, 0777, "Le dossier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers at the start of each case, so both begin with a sound registry and only the
        // mode changed below can cause the refusal.
        ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
        const QByteArray registered = TempFolder::read(path);
        ASSERT_EQ(::chmod(QFile::encodeName(c.opened).constData(), c.mode), 0);

        // The file names the real library, and still nothing of it is loaded.
        for (const QString& reason : hostRefusals())
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason)) &&
                        reason.contains(QStringLiteral("peut être modifié par d'autres "
                                                       "utilisateurs")))
                << reason.toStdString();
        EXPECT_FALSE(com::ServerLibraries::isLoaded(library()));
        // The host's refusal is only a refusal: it neither rewrites the text nor narrows the mode
        // on its own.
        EXPECT_EQ(TempFolder::read(path), registered);
        EXPECT_EQ(modeOf(c.opened), c.mode);

        // Registering again is the way out. The same entries give the same text, yet the file is
        // written anew and both modes become private.
        const RegServerRun again = regserver({library()});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(TempFolder::read(path), registered);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(components), 0700u);
        EXPECT_TRUE(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")));
        // Without this the library would still be loaded when the second case checks that a
        // refused host loads nothing.
        com::ServerLibraries::CoFreeUnusedLibraries();
    }
}

TEST_F(InprocServers, RegServerUnderAnOpenUmaskWritesARegistryForItsUserAlone) {
    // A child process inherits the mask, so it is opened only around the tool's run and put back
    // before any check can leave the test early.
    const mode_t previous = ::umask(0);
    const RegServerRun added = regserver({library()});
    ::umask(previous);
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const QString path = com::Registry::filePath();
    // With nothing masked, an ordinary creation would have left the file and the folder open to
    // others; the private modes are therefore the tool's own doing.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_TRUE(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")));
}
