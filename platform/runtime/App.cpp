/*
 * Answers where the running program is and what it is called from one cached lookup of its
 * executable; a folder given to setPath changes Path but not EXEName.
 */
#include "runtime/App.h"

#include <QFileInfo>

namespace vb {

namespace {

QString& pathOverride() {
    static QString folder;
    return folder;
}

const QFileInfo& executable() {
    static const QFileInfo info(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return info;
}

} // namespace

QString App::Path() {
    if (!pathOverride().isEmpty())
        return pathOverride();
    return executable().absolutePath();
}

QString App::EXEName() {
    return executable().completeBaseName();
}

void App::setPath(const QString& folder) {
    pathOverride() = folder;
}

} // namespace vb
