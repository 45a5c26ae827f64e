#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder of the test's own, removed with it; also points the user's config
// and data folders (XDG_CONFIG_HOME, XDG_DATA_HOME) below it while it lives.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();

    QString path() const { return folder.path(); }
    QString file(const QString& name) const { return folder.filePath(name); }
    QString configHome() const { return file(QStringLiteral("config")); }
    QString dataHome() const { return file(QStringLiteral("data")); }

    // Writes bytes to a file below the folder and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;
    // The bytes of a file, or an empty array when it is absent.
    static QByteArray read(const QString& path);

private:
    QTemporaryDir folder;
    QByteArray previousConfig;
    QByteArray previousData;
};
