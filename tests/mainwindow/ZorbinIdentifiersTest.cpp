// memo's own numbers for the tray icon control, held against what the built
// library declares in its type library, as the class registry finds it.

#include "mainwindow/ZorbinIdentifiers.h"

#include "support/TempFolder.h"

#include "com/Registry.h"
#include "com/ServerLibraries.h"

#include <gtest/gtest.h>

namespace {

// A property can be declared several times under one name, once for each way of invoking it, so
// the kind has to match too. The pointer leads into the interface's own members and is valid only
// as long as they are; null when nothing matches.
const com::TypeLibrary::Member* memberOf(const com::TypeLibrary::Interface& in, const QString& name,
                                         com::InvokeKind kind) {
    for (const auto& m : in.members)
        if (m.name == name && m.kind == kind)
            return &m;
    return nullptr;
}

} // namespace

// Goes from the class identifier to the library named in the registry, then to the class's default
// interface and event source, and compares the identifiers met on the way with memo's constants.
TEST(ZorbinIdentifiers, AreThoseOfTheTypeLibraryTheRegisteredLibraryCarries) {
    TempFolder folder;
    QString error;
    ASSERT_EQ(com::ServerLibraries::registerServer(QStringLiteral(ZORBIN_LIBRARY), &error),
              com::S_OK)
        << error.toStdString();

    // From the class, as a host finds it: its type library and version.
    const com::Registry registry = com::Registry::read();
    const QString classKey = QStringLiteral("CLSID\\") + zorbinControl::classId.toString();
    const std::optional<QString> libraryText =
        registry.value(classKey + QStringLiteral("\\TypeLib"));
    const std::optional<QString> version = registry.value(classKey + QStringLiteral("\\Version"));
    ASSERT_TRUE(libraryText && version) << "the class is not registered under memo's identifier";
    // The opposite direction: the name must lead back to the same class.
    EXPECT_EQ(com::ServerLibraries::CLSIDFromProgID(QStringLiteral("Zorbin.Zorbin")),
              zorbinControl::classId);
    com::GUID libraryId;
    ASSERT_TRUE(com::GUID::fromString(*libraryText, libraryId));
    // The version is split at its dot into major and minor: "2.1" would ask for 2 and 1.
    const auto types =
        com::ServerLibraries::LoadRegTypeLib(libraryId, version->section('.', 0, 0).toInt(),
                                             version->section('.', 1, 1).toInt(), &error);
    ASSERT_TRUE(types) << error.toStdString();

    const auto* coclass = types->findClass(zorbinControl::classId);
    ASSERT_TRUE(coclass);
    const auto* defaultInterface = types->findInterface(coclass->defaultInterface);
    const auto* events = types->findInterface(coclass->defaultSource);
    ASSERT_TRUE(defaultInterface && events);
    EXPECT_EQ(defaultInterface->uuid, zorbinControl::defaultInterface);
    EXPECT_EQ(events->uuid, zorbinControl::events);

    struct Case {
        const com::TypeLibrary::Interface* in;
        const char* name;
        com::InvokeKind kind;
        com::DISPID memo;
    };
    // ToolTipText is looked up as PropertyLet, the assigning form; Click belongs to the event
    // interface, not the default one.
    const Case cases[] = {
        {defaultInterface, "ToolTipText", com::InvokeKind::PropertyLet, zorbinControl::ToolTipText},
        {defaultInterface, "Show", com::InvokeKind::Method, zorbinControl::Show},
        {events, "Click", com::InvokeKind::Method, zorbinControl::Click},
    };
    for (const Case& c : cases) {
        const auto* member = memberOf(*c.in, QString::fromLatin1(c.name), c.kind);
        // Stops before the null pointer would be read when the library has no such member.
        ASSERT_TRUE(member) << c.name;
        EXPECT_EQ(member->id, c.memo) << c.name;
    }
}
