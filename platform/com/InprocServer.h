#pragma once

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/Registry.h"
#include "com/TypeLibrary.h"

#include <QList>

namespace com {

// What an in-process server library hands to the component layer behind its
// four exports: its module, its resources (as they sit in its own memory) and
// how to make the objects of each class. The layer registers the classes and
// the type library described there, gives out class factories and answers
// whether the library can go.
class InprocServer {
public:
    struct Class {
        CLSID classId;
        ClassFactory::CreateFunction create;
    };
    // One registry value (an empty name is the key's own); a key with nothing
    // in it when `keyOnly`.
    struct Entry {
        QString key;
        QString name;
        QString value;
        bool keyOnly = false;
        bool operator==(const Entry&) const = default;
    };

    // `resources` is the library's resource section; `insideLibrary` any
    // address in the library, by which its file is found.
    InprocServer(Module& module, const char* resources, size_t size, QList<Class> classes,
                 const void* insideLibrary);

    HRESULT DllRegisterServer();
    HRESULT DllUnregisterServer();
    HRESULT DllGetClassObject(const CLSID& classId, const IID& iid, void** object);
    HRESULT DllCanUnloadNow();

    // The library's file, absolute.
    QString libraryPath() const;
    // What registration writes, for this library at `libraryPath`.
    static QList<Entry> registryEntries(const TypeLibrary& library, const QString& libraryPath);

private:
    std::optional<TypeLibrary> typeLibrary() const;

    Module& module;
    QByteArray resourceText;
    QList<Class> classes;
    const void* address;
};

} // namespace com
