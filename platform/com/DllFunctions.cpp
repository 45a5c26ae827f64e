/*
 * Finds a function by library and symbol name: a registered replacement first, then a file beside
 * a given library, then the loader's own search. Failures are raised as vb::Error. Handles are not
 * closed, so the addresses handed out stay valid. The replacement table is one for the whole
 * process and takes no lock, so callers on several threads must take turns.
 */
#include "com/DllFunctions.h"

#include "com/ElfFile.h"
#include "runtime/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <dlfcn.h>

namespace com {

namespace {

constexpr qint32 errDllLoading = 48;
constexpr qint32 errFileNotFound = 53;
constexpr qint32 errEntryPointNotFound = 453;

QHash<QString, void*>& replacements() {
    static QHash<QString, void*> table;
    return table;
}

QString pairKey(const QString& library, const QString& symbol) {
    return library + QLatin1Char('!') + symbol;
}

} // namespace

void* DllFunctions::bind(const QString& library, const QString& symbol, const void* besideOf) {
    if (void* replacement = replacements().value(pairKey(library, symbol)))
        return replacement;
    void* handle = nullptr;
    Dl_info info{};
    // dladdr gives the path of the loaded file that contains the address; its folder is where the
    // library is looked for.
    if (besideOf && dladdr(besideOf, &info) && info.dli_fname) {
        const QString beside = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() +
                               QLatin1Char('/') + library;
        if (QFileInfo::exists(beside)) {
            // A file cut short would be mapped past its end and fault at its first use.
            QString damaged;
            if (!ElfFile::isLoadable(beside, &damaged))
                throw vb::Error(errDllLoading, symbol,
                                QStringLiteral("Erreur de chargement de la DLL %1").arg(damaged));
            // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails
            // here and not at a later call.
            handle = dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    // Reached when no file lies beside, and also when dlopen refused the one that does.
    if (!handle)
        handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw vb::Error(errFileNotFound, symbol,
                        QStringLiteral("Fichier introuvable : %1 (%2)")
                            .arg(library, QString::fromLocal8Bit(dlerror())));
    void* function = dlsym(handle, symbol.toLatin1().constData());
    if (!function)
        throw vb::Error(
            errEntryPointNotFound, symbol,
            QStringLiteral("Point d'entrée %1 introuvable dans %2").arg(symbol, library));
    return function;
}

void DllFunctions::setReplacement(const QString& library, const QString& symbol, void* function) {
    if (function)
        replacements().insert(pairKey(library, symbol), function);
    else
        replacements().remove(pairKey(library, symbol));
}

} // namespace com
