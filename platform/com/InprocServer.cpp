/*
 * Carries out the standard entry points of a component library: registering, unregistering, giving
 * out class factories and telling whether it can be unloaded. Both registration calls parse the
 * type library embedded in the resources and turn it into one list of registry entries, which the
 * first writes and the second removes. Class factories come instead from the list of classes given
 * to the constructor, so a class must appear there to be created and in the type library to be
 * registered.
 */
#include "com/InprocServer.h"

#include "com/Resources.h"
#include "runtime/Error.h"

#include <QFileInfo>
#include <algorithm>
#include <dlfcn.h>

namespace com {

namespace {

// The type library's flag as the registry keeps it.
constexpr int controlLibraryFlag = 2;

} // namespace

// insideLibrary must be an address within this library, because libraryPath() finds the file from
// it.
InprocServer::InprocServer(Module& libraryModule, const char* resources, size_t size,
                           QList<Class> libraryClasses, const void* insideLibrary)
    : module(libraryModule), resourceText(resources, qsizetype(size)),
      classes(std::move(libraryClasses)), address(insideLibrary) {}

QString InprocServer::libraryPath() const {
    Dl_info info{};
    // dladdr returns 0 when no loaded file contains the address. The canonical path resolves
    // symbolic links, and is empty when the file no longer exists.
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

std::optional<TypeLibrary> InprocServer::typeLibrary() const {
    QString error;
    const std::optional<Resources> resources = Resources::parse(resourceText, &error);
    if (!resources) {
        qWarning("%s", qUtf8Printable(error));
        return std::nullopt;
    }
    const std::optional<QByteArray> text = resources->find(QStringLiteral("TYPELIB"), 1);
    // A missing type library resource gives no warning, unlike one that cannot be parsed.
    if (!text)
        return std::nullopt;
    const std::optional<TypeLibrary> library = TypeLibrary::parse(*text, &error);
    if (!library)
        qWarning("%s", qUtf8Printable(error));
    return library;
}

// Builds the entries without touching the registry. Registering and unregistering share this list,
// so a key added here is covered by both. The path goes into values, never into keys.
QList<InprocServer::Entry> InprocServer::registryEntries(const TypeLibrary& library,
                                                         const QString& path) {
    QList<Entry> entries;
    const QString libraryId = library.uuid.toString();
    const QString version = library.version();
    for (const TypeLibrary::CoClass& c : library.classes) {
        const QString key = QStringLiteral("CLSID\\") + c.uuid.toString();
        entries.append({key, {}, c.name});
        entries.append({key + QStringLiteral("\\InprocServer32"), {}, path});
        // A second entry under the same key, this time with a named value; unregistering has to
        // allow for such repeated keys.
        if (!c.threadingModel.isEmpty())
            entries.append({key + QStringLiteral("\\InprocServer32"),
                            QStringLiteral("ThreadingModel"), c.threadingModel});
        if (!c.progId.isEmpty()) {
            entries.append({key + QStringLiteral("\\ProgID"), {}, c.progId});
            entries.append({c.progId, {}, c.name});
            entries.append({c.progId + QStringLiteral("\\CLSID"), {}, c.uuid.toString()});
        }
        // The presence of this key is what counts, so it is created without a value.
        if (c.flags.contains(QStringLiteral("control")))
            entries.append({key + QStringLiteral("\\Control"), {}, {}, true});
        if (c.miscStatus) {
            // The status of the content aspect (1), the one a container asks for.
            entries.append({key + QStringLiteral("\\MiscStatus"), {}, QStringLiteral("0")});
            entries.append(
                {key + QStringLiteral("\\MiscStatus\\1"), {}, QString::number(c.miscStatus)});
        }
        if (c.toolboxBitmap)
            entries.append({key + QStringLiteral("\\ToolboxBitmap32"),
                            {},
                            QStringLiteral("%1, %2").arg(path).arg(c.toolboxBitmap)});
        entries.append({key + QStringLiteral("\\TypeLib"), {}, libraryId});
        entries.append({key + QStringLiteral("\\Version"), {}, version});
    }
    const QString typeLibKey = QStringLiteral("TypeLib\\%1\\%2").arg(libraryId, version);
    entries.append({typeLibKey, {}, library.name});
    // The locale is written in hexadecimal: 1033 becomes 409 in the key.
    entries.append(
        {typeLibKey + QStringLiteral("\\%1\\linux").arg(library.locale, 0, 16), {}, path});
    entries.append(
        {typeLibKey + QStringLiteral("\\FLAGS"),
         {},
         QString::number(library.flags.contains(QStringLiteral("control")) ? controlLibraryFlag
                                                                           : 0)});
    entries.append({typeLibKey + QStringLiteral("\\HELPDIR"), {}, QFileInfo(path).absolutePath()});
    for (const TypeLibrary::Interface& i : library.interfaces) {
        const QString key = QStringLiteral("Interface\\") + i.uuid.toString();
        entries.append({key, {}, i.name});
        entries.append({key + QStringLiteral("\\TypeLib"), {}, libraryId});
        entries.append({key + QStringLiteral("\\TypeLib"), QStringLiteral("Version"), version});
    }
    return entries;
}

HRESULT InprocServer::DllRegisterServer() {
    const std::optional<TypeLibrary> library = typeLibrary();
    if (!library)
        return SELFREG_E_TYPELIB;
    const QString path = libraryPath();
    // Stops before the registry is opened, so that no class is registered with an empty path.
    if (path.isEmpty())
        return SELFREG_E_CLASS;
    const QList<Entry> entries = registryEntries(*library, path);
    try {
        Registry::update([&](Registry& registry) {
            for (const Entry& e : entries) {
                if (e.keyOnly)
                    registry.createKey(e.key);
                else
                    registry.setValue(e.key, e.name, e.value);
            }
        });
    } catch (const vb::Error& error) {
        // A registry error ends here as a result code instead of passing to the caller as an
        // exception.
        qWarning("%s", qUtf8Printable(error.description()));
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT InprocServer::DllUnregisterServer() {
    const std::optional<TypeLibrary> library = typeLibrary();
    if (!library)
        return SELFREG_E_TYPELIB;
    // An empty path does no harm here, since values are removed by key and name alone.
    const QList<Entry> entries = registryEntries(*library, libraryPath());
    try {
        Registry::update([&](Registry& registry) {
            QStringList written;
            for (const Entry& e : entries) {
                if (!e.keyOnly)
                    registry.removeValue(e.key, e.name);
                // Keys with several values occur more than once in the entries but are needed once
                // for removal.
                if (!written.contains(e.key))
                    written.append(e.key);
            }
            // Deepest first, so that a key emptied of what was written below it
            // goes too; a key still holding someone else's entries stays.
            std::sort(written.begin(), written.end(), [](const QString& a, const QString& b) {
                // Counts separators as depth: a class's MiscStatus\1 key has three and comes
                // before MiscStatus with two, which comes before the class key with one.
                return a.count(QLatin1Char('\\')) > b.count(QLatin1Char('\\'));
            });
            for (const QString& key : written)
                registry.removeKeyIfEmpty(key);
        });
    } catch (const vb::Error& error) {
        qWarning("%s", qUtf8Printable(error.description()));
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT InprocServer::DllGetClassObject(const CLSID& classId, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The result is already null at this point, so an unknown class leaves the caller no stale
    // pointer.
    for (const Class& c : classes) {
        if (c.classId == classId) {
            // Each call makes a new factory. The local reference goes on return, and the caller
            // keeps the one QueryInterface gave; if the interface is refused, the factory goes
            // with it.
            ComPtr<IClassFactory> factory = ClassFactory::create(module, c.create);
            return factory->QueryInterface(iid, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT InprocServer::DllCanUnloadNow() {
    // Both answers are success codes, so the caller must compare with S_OK.
    return module.canUnload() ? S_OK : S_FALSE;
}

} // namespace com
