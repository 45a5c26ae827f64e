/*
 * Builds the data path from the environment, treating an empty variable like an unset one.
 */
#include "runtime/UserFolders.h"

#include <QDir>

namespace vb {

QString UserFolders::dataHome() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return QDir::homePath() + QStringLiteral("/.local/share");
    return data;
}

} // namespace vb
