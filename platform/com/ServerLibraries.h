#pragma once

#include "com/ComPtr.h"
#include "com/IClassFactory.h"
#include "com/TypeLibrary.h"

#include <QString>
#include <optional>

namespace com {

// A host's way to the component libraries of the class registry: loads the
// library a class is registered with, makes objects through its class
// factory, and unloads libraries that no longer serve any object.
class ServerLibraries {
public:
    // The class a ProgID names in the registry.
    static std::optional<CLSID> CLSIDFromProgID(const QString& progId);
    // The class factory of a registered class; loads its library when needed.
    static HRESULT CoGetClassObject(const CLSID& classId, const IID& iid, void** object);
    static HRESULT CoCreateInstance(const CLSID& classId, const IID& iid, void** object);
    // A new object of the class a ProgID or a class identifier in text names.
    // Raises 429 when it cannot be made, saying why.
    static ComPtr<IUnknown> CreateObject(const QString& classOrProgId);

    // Asks every loaded library whether it can go, and unloads those that say
    // so. Also runs by itself from the event loop once a library's last object
    // is gone.
    static void CoFreeUnusedLibraries();
    static void scheduleUnusedCheck();
    // Whether the layer holds a library loaded (by its file).
    static bool isLoaded(const QString& path);

    // Loads a library and calls its DllRegisterServer or DllUnregisterServer;
    // `error` says in French what failed.
    static HRESULT registerServer(const QString& path, QString* error = nullptr);
    static HRESULT unregisterServer(const QString& path, QString* error = nullptr);

    // The type library registered under `libraryId` and version, read from the
    // library file the registry names.
    static std::optional<TypeLibrary> LoadRegTypeLib(const GUID& libraryId, int major, int minor,
                                                     QString* error = nullptr);
};

} // namespace com
