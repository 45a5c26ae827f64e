/*
 * Gives a test a temporary folder and redirects the user's config and data folders below it,
 * saving the old values first so the destructor can put them back.
 */
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

TempFolder::TempFolder() {
    previousConfig = qgetenv("XDG_CONFIG_HOME");
    previousData = qgetenv("XDG_DATA_HOME");
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
}

TempFolder::~TempFolder() {
    qputenv("XDG_CONFIG_HOME", previousConfig);
    qputenv("XDG_DATA_HOME", previousData);
}

QString TempFolder::write(const QString& name, const QByteArray& bytes) const {
    const QString path = file(name);
    // The name may hold subfolders, as in "a/b.txt", and opening a file does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    return path;
}

QByteArray TempFolder::read(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}
