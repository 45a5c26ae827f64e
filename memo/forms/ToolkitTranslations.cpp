/*
 * Installs one Qt catalogue for the application, looked up in Qt's own translations folder.
 */
#include "forms/ToolkitTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace forms {

QTranslator* ToolkitTranslations::install(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_fr"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Already a child of the application, it would otherwise linger until exit.
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace forms
