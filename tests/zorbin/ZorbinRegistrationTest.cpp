// The control's registration, its creation from a host that does not link the
// library, its type library and its exports.

#include "ZorbinHost.h"

#include "com/Registry.h"
#include "com/ServerLibraries.h"
#include "runtime/Error.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <algorithm>

namespace {

// Qt resolves symbolic links here and gives an empty string if the file does not exist. The
// resolved path matters because the expected registry values are built from it and compared as
// text.
QString library() {
    return QFileInfo(QStringLiteral(ZORBIN_LIBRARY)).canonicalFilePath();
}

// Each line is kept with the section it stands in, so that equal lines of different sections stay
// apart: "[A]" followed by "@=x" gives "[A] @=x". Order and repetitions are lost in the set, and a
// section without values leaves no trace. A header with a space before it does not start with '['
// and so counts as a plain line.
QSet<QString> lines(const QByteArray& text) {
    QSet<QString> result;
    QString section;
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line);
        if (l.startsWith('['))
            section = l;
        else if (!l.isEmpty() && !l.startsWith(';'))
            result.insert(section + ' ' + l);
    }
    return result;
}

// Headers alone, for keys that hold no value and that lines() therefore cannot show.
QSet<QString> sections(const QByteArray& text) {
    QSet<QString> result;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith('['))
            result.insert(QString::fromUtf8(line));
    return result;
}

} // namespace

class ZorbinRegistration : public ::testing::Test {
protected:
    // Runs before the members below are destroyed, so libraries are released while the folder and
    // the shell recorder still exist.
    void TearDown() override { com::ServerLibraries::CoFreeUnusedLibraries(); }
    TempFolder folder;
    ShellRecorder shell;
};

TEST_F(ZorbinRegistration, RegisteringAddsTheClassAndUnregisteringTakesExactlyThatAway) {
    // A file kept by hand before: a comment, a header with spaces around it, a
    // line no reader understands and a value that is not UTF-8.
    const QString file = com::Registry::filePath();
    // The folder takes a path relative to itself: with a folder "/tmp/ab" of 7 characters, mid(8)
    // drops the folder and the slash after it. This needs the registry file to lie inside the
    // folder.
    folder.write(file.mid(folder.path().size() + 1),
                 "; inscrit \xE0 la main\n"
                 " [CLSID\\{22222222-2222-3333-4444-555555555555}] \n"
                 "@=Ancien\n"
                 "n'importe quoi\n"
                 "Chemin=/opt/caf\xE9/libancien.so\n");
    // Someone else's class, and a value of theirs beside where ours go.
    com::Registry::update([](com::Registry& r) {
        r.setValue(QStringLiteral("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"),
                   {}, QStringLiteral("/opt/autre/libautre.so"));
        r.setValue(QStringLiteral("Autre.Autre\\CLSID"), {},
                   QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        // The same type library identifier under another version: unregistering 3.0 has to leave
        // this neighbour under the shared key.
        r.setValue(QStringLiteral("TypeLib\\{F3090862-1CF3-4DF2-9A33-B142D9D409D4}\\2.0"), {},
                   QStringLiteral("Zorbin ancienne"));
    });
    // Read after the update above and kept as raw bytes, since the later comparisons must also
    // notice a changed space or a byte that is not valid UTF-8.
    const QByteArray before = TempFolder::read(com::Registry::filePath());

    QString error;
    ASSERT_EQ(com::ServerLibraries::registerServer(library(), &error), com::S_OK)
        << error.toStdString();
    const QByteArray registered = TempFolder::read(com::Registry::filePath());
    // The set comparison below ignores order, so this is the check that what is added comes after
    // the old content.
    EXPECT_TRUE(registered.startsWith(before)) << "nothing of what was there moves";

    const QString clsid = QStringLiteral("[CLSID\\{614A4CD6-2246-4E81-9547-50523EF4A124}");
    const QString typelib = QStringLiteral("[TypeLib\\{F3090862-1CF3-4DF2-9A33-B142D9D409D4}\\3.0");
    const QString libid = QStringLiteral("{F3090862-1CF3-4DF2-9A33-B142D9D409D4}");
    // Written as lines() gives them, section first. Numbers are stored in decimal: 0x20591 becomes
    // 132497.
    const QSet<QString> expectedAdded = {
        clsid + "] @=Zorbin",
        clsid + "\\InprocServer32] @=" + library(),
        clsid + "\\InprocServer32] ThreadingModel=Apartment",
        clsid + "\\ProgID] @=Zorbin.Zorbin",
        clsid + "\\MiscStatus] @=0",
        clsid + "\\MiscStatus\\1] @=" + QString::number(0x20591),
        clsid + "\\ToolboxBitmap32] @=" + library() + ", 30000",
        clsid + "\\TypeLib] @=" + libid,
        clsid + "\\Version] @=3.0",
        "[Zorbin.Zorbin] @=Zorbin",
        "[Zorbin.Zorbin\\CLSID] @={614A4CD6-2246-4E81-9547-50523EF4A124}",
        typelib + "] @=Zorbin",
        typelib + "\\0\\linux] @=" + library(),
        typelib + "\\FLAGS] @=2",
        typelib + "\\HELPDIR] @=" + QFileInfo(library()).absolutePath(),
        "[Interface\\{8ACF2B2A-00B0-4DED-AAF7-48FAD7023A03}] @=_Zorbin",
        "[Interface\\{8ACF2B2A-00B0-4DED-AAF7-48FAD7023A03}\\TypeLib] @=" + libid,
        "[Interface\\{8ACF2B2A-00B0-4DED-AAF7-48FAD7023A03}\\TypeLib] Version=3.0",
        "[Interface\\{161B7B72-EE3C-4768-A666-21740B3CFDF0}] @=__Zorbin",
        "[Interface\\{161B7B72-EE3C-4768-A666-21740B3CFDF0}\\TypeLib] @=" + libid,
        "[Interface\\{161B7B72-EE3C-4768-A666-21740B3CFDF0}\\TypeLib] Version=3.0",
    };
    // The difference is taken both ways: this one finds a missing or an unexpected addition, the
    // next one a line that was lost.
    EXPECT_EQ(lines(registered) - lines(before), expectedAdded);
    EXPECT_TRUE((lines(before) - lines(registered)).isEmpty());
    // The Control key has no value, so it is absent from the expected lines and has to be looked
    // for among the headers.
    EXPECT_TRUE(sections(registered).contains(clsid + "\\Control]")) << "marked as a control";

    // Registering again changes nothing.
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    EXPECT_EQ(TempFolder::read(com::Registry::filePath()), registered);

    ASSERT_EQ(com::ServerLibraries::unregisterServer(library(), &error), com::S_OK)
        << error.toStdString();
    // Comparing bytes rather than sets also catches an empty section left behind, which lines()
    // would miss.
    EXPECT_EQ(TempFolder::read(com::Registry::filePath()), before);
}

TEST_F(ZorbinRegistration, HostCreatesTheControlByProgIdOrClassIdOnceRegistered) {
    // Before registration the two ways of creating fail differently: CreateObject throws, while
    // CoCreateInstance returns a code.
    EXPECT_THROW(com::ServerLibraries::CreateObject(QStringLiteral("Zorbin.Zorbin")), vb::Error);
    void* raw = nullptr;
    EXPECT_EQ(com::ServerLibraries::CoCreateInstance(zorbinIds::classId, com::IID_IUnknown, &raw),
              com::REGDB_E_CLASSNOTREG);

    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    EXPECT_EQ(com::ServerLibraries::CLSIDFromProgID(QStringLiteral("Zorbin.Zorbin")),
              zorbinIds::classId);
    // CreateObject takes either form of name, and both must lead to an object that behaves the
    // same.
    for (const QString& name : {QStringLiteral("Zorbin.Zorbin"), zorbinIds::classId.toString()}) {
        SCOPED_TRACE(name.toStdString());
        const com::ComPtr<com::IUnknown> control = com::ServerLibraries::CreateObject(name);
        ASSERT_TRUE(control);
        const auto byDefault = control.queryInterface<com::IDispatch>(zorbinIds::defaultInterface);
        const auto byDispatch = control.queryInterface<com::IDispatch>(com::IDispatch::interfaceId);
        ASSERT_TRUE(byDefault);
        // The default interface and plain IDispatch must be one pointer, so that a host may ask
        // for either and reach the same members.
        EXPECT_EQ(byDefault, byDispatch);
        // COM tells whether two pointers are the same object by comparing their IUnknown, so this
        // query must give back the pointer that creation gave.
        EXPECT_EQ(control.queryInterface<com::IUnknown>(com::IID_IUnknown), control);
        vb::VariantArray args;
        vb::Variant shown;
        // Called by its dispatch identifier, as a late bound host does. The result comes back
        // through the last argument, and a control just created is not shown yet.
        byDefault->Invoke(zorbinIds::EstAffiche, com::InvokeKind::PropertyGet, args, &shown);
        EXPECT_EQ(shown, vb::Variant(false));
    }
    ASSERT_EQ(com::ServerLibraries::CoCreateInstance(zorbinIds::classId,
                                                     zorbinIds::defaultInterface, &raw),
              com::S_OK);
    // The reference belongs to the caller and a raw pointer does not drop it by itself; without
    // this the object would outlive the test.
    static_cast<com::IUnknown*>(raw)->Release();
    // The class is registered by now, so the answer is about the interface and not
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(
        com::ServerLibraries::CoCreateInstance(zorbinIds::classId, com::IID{1, 2, 3, {}}, &raw),
        com::E_NOINTERFACE);
}

TEST_F(ZorbinRegistration, HostReadsTheTypeLibraryTheRegistryNames) {
    ASSERT_EQ(com::ServerLibraries::registerServer(library()), com::S_OK);
    QString error;
    // Major 3 and minor 0 are the "3.0" key that registration writes under the library's
    // identifier.
    const auto typeLibrary = com::ServerLibraries::LoadRegTypeLib(zorbinIds::library, 3, 0, &error);
    ASSERT_TRUE(typeLibrary) << error.toStdString();
    EXPECT_EQ(typeLibrary->name, QStringLiteral("Zorbin"));
    EXPECT_EQ(typeLibrary->version(), QStringLiteral("3.0"));
    EXPECT_EQ(typeLibrary->locale, 0u);
    EXPECT_TRUE(typeLibrary->flags.contains(QStringLiteral("control")));

    struct Member {
        const char* name;
        com::InvokeKind kind;
        com::DISPID id;
    };
    // In slot order, since the loop below compares by index. The two accessors of a property share
    // an identifier but take a slot each: Picture is at 5 for the get and 6 for the set.
    const Member expectedSlots[] = {
        {"Show", com::InvokeKind::Method, 0x60030004},
        {"Hide", com::InvokeKind::Method, 0x60030005},
        {"ToolTipText", com::InvokeKind::PropertyGet, 0x68030002},
        {"ToolTipText", com::InvokeKind::PropertyLet, 0x68030002},
        {"EstAffiche", com::InvokeKind::PropertyGet, 0x68030001},
        {"Picture", com::InvokeKind::PropertyGet, 0x68030000},
        {"Picture", com::InvokeKind::PropertySet, 0x68030000},
    };
    const auto* defaultInterface = typeLibrary->findInterface(QStringLiteral("_Zorbin"));
    ASSERT_TRUE(defaultInterface);
    EXPECT_EQ(defaultInterface->uuid, zorbinIds::defaultInterface);
    EXPECT_EQ(defaultInterface->flags, (QStringList{"dual", "hidden", "nonextensible"}));
    // Has to stop the test on a mismatch: the loop and the fixed indexes 3, 5 and 6 below rely on
    // this size.
    ASSERT_EQ(defaultInterface->members.size(), qsizetype(std::size(expectedSlots)));
    for (size_t i = 0; i < std::size(expectedSlots); ++i) {
        const auto& m = defaultInterface->members[qsizetype(i)];
        EXPECT_EQ(m.name, QString::fromLatin1(expectedSlots[i].name)) << i;
        EXPECT_EQ(m.kind, expectedSlots[i].kind) << i;
        EXPECT_EQ(m.id, expectedSlots[i].id) << i;
    }
    const QString description =
        QStringLiteral("Renvoie ou définit un graphisme à afficher dans un contrôle.");
    EXPECT_EQ(defaultInterface->members[5].description, description);
    EXPECT_EQ(defaultInterface->members[6].description, description);
    // Index 3 is the let of ToolTipText, which takes its value by reference, and index 6 the set
    // of Picture, which does not.
    EXPECT_TRUE(defaultInterface->members[3].parameters[0].byReference);
    EXPECT_FALSE(defaultInterface->members[6].parameters[0].byReference);

    const auto* events = typeLibrary->findInterface(QStringLiteral("__Zorbin"));
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->dispatchOnly);
    EXPECT_EQ(events->uuid, zorbinIds::events);
    EXPECT_EQ(events->flags, (QStringList{"hidden", "nonextensible"}));
    // Identifier and name are joined into one text, so a single comparison covers both as well as
    // the order of the events.
    QStringList eventNames;
    for (const auto& m : events->members)
        eventNames.append(QStringLiteral("%1 %2").arg(m.id).arg(m.name));
    EXPECT_EQ(eventNames, (QStringList{"1 Click", "2 DblClick", "3 MouseUp", "4 MouseDown"}));
    EXPECT_TRUE(events->members[2].parameters[0].byReference);
    // The type is given by name, that of the enumeration checked at the end of this test.
    EXPECT_EQ(events->members[3].parameters[0].type, QStringLiteral("vbButton"));

    const auto* coclass = typeLibrary->findClass(zorbinIds::classId);
    ASSERT_TRUE(coclass);
    EXPECT_EQ(coclass->flags, QStringList{"control"});
    EXPECT_EQ(coclass->defaultInterface, QStringLiteral("_Zorbin"));
    EXPECT_EQ(coclass->defaultSource, QStringLiteral("__Zorbin"));

    ASSERT_EQ(typeLibrary->enumerations.size(), 1);
    const auto& buttons = typeLibrary->enumerations[0];
    EXPECT_EQ(buttons.name, QStringLiteral("vbButton"));
    EXPECT_EQ(buttons.size, 4);
    QStringList values;
    for (const auto& v : buttons.values)
        values.append(QStringLiteral("%1=%2").arg(v.name).arg(v.value));
    EXPECT_EQ(values, (QStringList{"vbLeft=0", "vbMiddle=1", "vbRight=2"}));
}

TEST(ZorbinExports, OnlyTheFourEntryPointsAreExported) {
    QProcess nm;
    // The dynamic symbol table is what a program loading the library can look up; --defined-only
    // leaves out the symbols it imports.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral(ZORBIN_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0);
    QStringList names;
    // A line of nm ends with the symbol's name, so the last field is kept. The final line break
    // gives an empty piece, which is skipped.
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            names.append(QString::fromLatin1(line.split(' ').last()));
    names.sort();
    EXPECT_EQ(names, (QStringList{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                  "DllUnregisterServer"}));
}
