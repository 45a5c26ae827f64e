/*
 * Creates objects from classes that libraries implement, found through the registry. A class id
 * leads to a path, load() opens that file or finds it in a shared table keyed by canonical path,
 * and the library's exported function hands out the class factory. Libraries stay in the table
 * until CoFreeUnusedLibraries() asks them whether they can go. Failures travel as an HRESULT with
 * an optional French explanation, which CreateObject() turns into a vb::Error.
 */
#include "com/ServerLibraries.h"

#include "com/ElfFile.h"
#include "com/Registry.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <dlfcn.h>

namespace com {

namespace {

constexpr qint32 errCannotCreateObject = 429;

using GetClassObjectFunction = HRESULT (*)(const CLSID*, const IID*, void**);
using CanUnloadNowFunction = HRESULT (*)();
using RegisterFunction = HRESULT (*)();

struct Loaded {
    void* handle = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadNowFunction canUnloadNow = nullptr;
};

QHash<QString, Loaded>& loadedLibraries() {
    static QHash<QString, Loaded> table;
    return table;
}

// True from the moment a check is queued until CoFreeUnusedLibraries() starts.
bool checkScheduled = false;

// The cast prints the bits as unsigned: E_FAIL gives 0x80004005.
QString hresultText(HRESULT hr) {
    return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// The library of a file, loaded once for the layer's own use.
const Loaded* load(const QString& path, QString* error) {
    // Links and relative spellings of one file resolve to the same table key; a file that does not
    // exist gives an empty string.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty()) {
        fail(error, QStringLiteral("le fichier « %1 » est introuvable").arg(path));
        return nullptr;
    }
    auto& table = loadedLibraries();
    auto it = table.find(file);
    if (it != table.end())
        return &*it;
    // A file cut short would be mapped past its end and fault at its first use.
    QString damaged;
    if (!ElfFile::isLoadable(file, &damaged)) {
        fail(error, QStringLiteral("impossible de charger %1").arg(damaged));
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a later call; RTLD_LOCAL
    // keeps the exports, which have the same names from one library to the next, out of the symbol
    // lookup of libraries loaded later.
    void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader speaks English: its words follow as the detail.
        fail(error, QStringLiteral("impossible de charger « %1 » (%2)")
                        .arg(file, QString::fromLocal8Bit(dlerror())));
        return nullptr;
    }
    Loaded loaded;
    loaded.handle = handle;
    // A missing export leaves a null pointer and is not an error yet: a library may be loaded just
    // to be registered.
    loaded.getClassObject =
        reinterpret_cast<GetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
    loaded.canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
    // The pointer goes into the table, so a later insertion or removal may invalidate it; callers
    // use it at once and do not keep it.
    return &*table.insert(file, loaded);
}

HRESULT callRegistration(const QString& path, const char* symbol, QString* error) {
    const Loaded* library = load(path, error);
    if (!library)
        return E_FAIL;
    auto function = reinterpret_cast<RegisterFunction>(dlsym(library->handle, symbol));
    if (!function) {
        fail(error,
             QStringLiteral("« %1 » n'exporte pas %2").arg(path, QString::fromLatin1(symbol)));
        // The library may have been loaded for this call alone, so it is offered for unloading at
        // once. The message is built first, and library is not used afterwards, since its entry
        // may be gone.
        ServerLibraries::CoFreeUnusedLibraries();
        return E_FAIL;
    }
    const HRESULT hr = function();
    if (FAILED(hr))
        fail(error, QStringLiteral("%1 a échoué (code %2)")
                        .arg(QString::fromLatin1(symbol), hresultText(hr)));
    ServerLibraries::CoFreeUnusedLibraries();
    return hr;
}

// The class factory of a registered class; `why` says in French what failed.
HRESULT getClassObject(const CLSID& classId, const IID& iid, void** object, QString* why) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    std::optional<QString> path;
    try {
        // The registry is read afresh for each request, so a class registered meanwhile is found.
        // An error raised while reading becomes a code, with its description kept in why.
        path = Registry::read().value(
            QStringLiteral("CLSID\\%1\\InprocServer32").arg(classId.toString()));
    } catch (const vb::Error& error) {
        fail(why, error.description());
        return REGDB_E_CLASSNOTREG;
    }
    if (!path || path->isEmpty()) {
        fail(why, QStringLiteral("la classe %1 n'est pas inscrite").arg(classId.toString()));
        return REGDB_E_CLASSNOTREG;
    }
    const Loaded* library = load(*path, why);
    if (!library)
        return CO_E_ERRORINDLL;
    if (!library->getClassObject) {
        fail(why, QStringLiteral("« %1 » n'exporte pas DllGetClassObject").arg(*path));
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // why stays empty when the library itself refuses; its code is then the only account of the
    // failure.
    return library->getClassObject(&classId, &iid, object);
}

HRESULT createInstance(const CLSID& classId, const IID& iid, void** object, QString* why) {
    void* factoryPointer = nullptr;
    const HRESULT hr = getClassObject(classId, IClassFactory::interfaceId, &factoryPointer, why);
    if (FAILED(hr))
        return hr;
    ComPtr<IClassFactory> factory =
        ComPtr<IClassFactory>::attach(static_cast<IClassFactory*>(factoryPointer));
    // The null first argument means no aggregation. The factory is needed just for this call.
    return factory->CreateInstance(nullptr, iid, object);
}

} // namespace

std::optional<CLSID> ServerLibraries::CLSIDFromProgID(const QString& progId) {
    // Absent text and text that is not a GUID both give nothing, while a registry that cannot be
    // read raises vb::Error.
    const std::optional<QString> text = Registry::read().value(progId + QStringLiteral("\\CLSID"));
    CLSID classId;
    if (!text || !GUID::fromString(*text, classId))
        return std::nullopt;
    return classId;
}

HRESULT ServerLibraries::CoGetClassObject(const CLSID& classId, const IID& iid, void** object) {
    QString why;
    // why is filled for a file that will not load or lacks DllGetClassObject, so those are
    // reported; an error the library returns is passed on without a warning.
    const HRESULT hr = getClassObject(classId, iid, object, &why);
    // A class that is not registered is an answer; a library that fails is news.
    if (hr != REGDB_E_CLASSNOTREG && !why.isEmpty())
        qWarning("%s", qUtf8Printable(why));
    return hr;
}

HRESULT ServerLibraries::CoCreateInstance(const CLSID& classId, const IID& iid, void** object) {
    QString why;
    const HRESULT hr = createInstance(classId, iid, object, &why);
    // A class that is not registered is an answer; a library that fails is news.
    if (hr != REGDB_E_CLASSNOTREG && !why.isEmpty())
        qWarning("%s", qUtf8Printable(why));
    return hr;
}

ComPtr<IUnknown> ServerLibraries::CreateObject(const QString& classOrProgId) {
    CLSID classId;
    if (!GUID::fromString(classOrProgId, classId)) {
        std::optional<CLSID> found;
        QString why = QStringLiteral("la classe « %1 » n'est pas inscrite").arg(classOrProgId);
        try {
            found = CLSIDFromProgID(classOrProgId);
        } catch (const vb::Error& error) {
            // A registry that cannot be read or followed: the same 429, saying why.
            why = error.description();
        }
        if (!found)
            throw vb::Error(
                errCannotCreateObject, QStringLiteral("CreateObject"),
                QStringLiteral("Le composant ActiveX ne peut pas créer l'objet : %1").arg(why));
        classId = *found;
    }
    void* object = nullptr;
    QString why;
    const HRESULT hr = createInstance(classId, IID_IUnknown, &object, &why);
    if (FAILED(hr))
        throw vb::Error(errCannotCreateObject, QStringLiteral("CreateObject"),
                        QStringLiteral("Le composant ActiveX ne peut pas créer l'objet « %1 » "
                                       "(code %2)%3")
                            .arg(classOrProgId, hresultText(hr),
                                 why.isEmpty() ? QString() : QStringLiteral(" : ") + why));
    return ComPtr<IUnknown>::attach(static_cast<IUnknown*>(object));
}

void ServerLibraries::CoFreeUnusedLibraries() {
    // Cleared first, so that a check asked for while the libraries are being queried can be queued
    // again.
    checkScheduled = false;
    auto& table = loadedLibraries();
    for (auto it = table.begin(); it != table.end();) {
        // A library that cannot tell stays: its objects might still live.
        if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
            dlclose(it->handle);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerLibraries::scheduleUnusedCheck() {
    // Never from inside the library's own code: its last Release is still running.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || checkScheduled || loadedLibraries().isEmpty())
        return;
    // Set before queueing, so ten requests in one turn of the event loop cost one check. With the
    // application as context, the queued call is dropped if the application is destroyed first.
    checkScheduled = true;
    QMetaObject::invokeMethod(
        application, [] { CoFreeUnusedLibraries(); }, Qt::QueuedConnection);
}

// A missing file gives an empty path, which load() never puts in the table, so the answer is
// false.
bool ServerLibraries::isLoaded(const QString& path) {
    return loadedLibraries().contains(QFileInfo(path).canonicalFilePath());
}

HRESULT ServerLibraries::registerServer(const QString& path, QString* error) {
    return callRegistration(path, "DllRegisterServer", error);
}

HRESULT ServerLibraries::unregisterServer(const QString& path, QString* error) {
    return callRegistration(path, "DllUnregisterServer", error);
}

std::optional<TypeLibrary> ServerLibraries::LoadRegTypeLib(const GUID& libraryId, int major,
                                                           int minor, QString* error) {
    const Registry registry = Registry::read();
    const QString key =
        QStringLiteral("TypeLib\\%1\\%2.%3").arg(libraryId.toString()).arg(major).arg(minor);
    // Locales come in the order of their lower-case paths, and the first with a path decides, even
    // if that file then fails to load. For version 1.0 and locale 0 the key read ends in
    // \1.0\0\linux.
    for (const QString& locale : registry.subKeys(key)) {
        if (const std::optional<QString> path =
                registry.value(key + QLatin1Char('\\') + locale + QStringLiteral("\\linux")))
            return TypeLibrary::fromFile(*path, error);
    }
    fail(error, QStringLiteral("la bibliothèque de types %1 %2.%3 n'est pas inscrite")
                    .arg(libraryId.toString())
                    .arg(major)
                    .arg(minor));
    return std::nullopt;
}

} // namespace com
