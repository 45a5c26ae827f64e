/*
 * Reads and writes text settings in one INI file per application. GetSetting() and SaveSetting()
 * both take the path from Settings::filePath() and open a store for that one call. A read creates
 * nothing, while a save makes the missing folder and file, writes, checks the result, and only
 * then tells the listener. Failures found here are raised through fail() as vb::Error.
 */
#include "mainwindow/forms/Settings.h"

#include "runtime/App.h"
#include "runtime/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace forms {

namespace {

Settings::WriteListener& writeListener() {
    static Settings::WriteListener listener;
    return listener;
}

QString configFolder() {
    // A relative path is ignored like an unset one, since it would depend on the current folder.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

[[noreturn]] void fail(const QString& description) {
    throw vb::Error(vb::errInvalidProcedureCall, vb::App::EXEName(), description);
}

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

QString Settings::filePath(const QString& application) {
    // The name becomes a file name: nothing that could lead elsewhere.
    if (application.isEmpty() || application == QLatin1String(".") ||
        application == QLatin1String("..") || application.contains(QLatin1Char('/')) ||
        application.contains(QChar(0)))
        fail(QStringLiteral("Nom d'application incorrect pour les réglages : « %1 »")
                 .arg(application));
    // With XDG_CONFIG_HOME set to /cfg, the application "Memo" gives /cfg/Memo/Memo.ini.
    return configFolder() + QLatin1Char('/') + application + QLatin1Char('/') + application +
           QStringLiteral(".ini");
}

void Settings::setWriteListener(WriteListener listener) {
    writeListener() = std::move(listener);
}

QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    const QString path = Settings::filePath(application);
    if (!QFileInfo::exists(path))
        return defaultValue;
    QSettings store(path, QSettings::IniFormat);
    store.beginGroup(section);
    // Tells an absent key from one stored with an empty text, which comes back empty and not as
    // the default.
    if (!store.contains(key))
        return defaultValue;
    // The join below puts a space after each comma: an unquoted 1,5 in the file comes back as "1,
    // 5".
    const QVariant value = store.value(key);
    // A value written by hand with commas reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& setting) {
    const QString path = Settings::filePath(application);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            fail(QStringLiteral("Impossible de créer le dossier des réglages « %1 »").arg(folder));
        // Only a folder made here is narrowed; one that exists keeps its permissions. The owner
        // needs the execute permission to enter it.
        QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
    }
    // Made empty and private first: later rewrites keep the file's permissions.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        // NewOnly makes the opening fail if the file has appeared since the test above, so nothing
        // is emptied by mistake.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            fail(QStringLiteral("Impossible de créer le fichier des réglages « %1 »").arg(path));
    }
    {
        QSettings store(path, QSettings::IniFormat);
        // Checked before any value is set, so that a file Qt cannot parse is left as it is.
        if (store.status() == QSettings::FormatError)
            fail(QStringLiteral("Le fichier des réglages « %1 » est illisible ; il n'a pas été "
                                "modifié")
                     .arg(path));
        store.beginGroup(section);
        store.setValue(key, setting);
        store.endGroup();
        // Writes now, so that the status below shows a failed write; left to the destructor, the
        // failure would go unreported.
        store.sync();
        if (store.status() != QSettings::NoError)
            fail(QStringLiteral("Impossible d'enregistrer le réglage « %1 » dans « %2 »")
                     .arg(key, path));
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Narrows a file that existed with wider permissions: 0644 has the read bits of group and
    // others, so it becomes 0600.
    if (QFile::permissions(path) & others)
        QFile::setPermissions(path, ownerOnly);
    // Reached only when no error was raised above. The test is needed because calling an empty
    // std::function throws.
    if (writeListener())
        writeListener()(application, section, key, setting);
}

} // namespace forms
