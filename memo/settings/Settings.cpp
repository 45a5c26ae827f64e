#include "settings/Settings.h"

#include "runtime/App.h"
#include "runtime/Error.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"
#include "runtime/SystemCalls.h"
#include "settings/CheckedSaveFile.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace forms {

namespace {

// How long a save waits for another one of the same settings to end.
constexpr int lockWait = 5000;

Settings::WriteListener& writeListener() {
    static Settings::WriteListener listener;
    return listener;
}

QString configFolder() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

[[noreturn]] void fail(const QString& description) {
    throw vb::Error(vb::errInvalidProcedureCall, vb::App::EXEName(), description);
}

using vb::FileDescriptor;
using vb::SystemCalls;

// A settings file as read: absent, read, or a problem that says why it
// cannot be used.
struct Reading {
    bool exists = false;
    QByteArray contents;
    struct stat status {};
    QString problem;
};

// `name` is relative to `folder`, or absolute with AT_FDCWD. A problem is
// told of the file ("il est trop grand"), which the caller names.
Reading readFile(int folder, const QByteArray& name) {
    const vb::PrivateFile::Reading read =
        vb::PrivateFile::read(folder, name, Settings::largestFile);
    Reading reading{read.exists, read.contents, read.status, QString()};
    using Problem = vb::PrivateFile::Reading::Problem;
    switch (read.problem) {
    case Problem::none:
        break;
    case Problem::open:
        reading.problem =
            QStringLiteral("impossible de l'ouvrir (%1)").arg(vb::systemErrorText(read.error));
        break;
    case Problem::examine:
    case Problem::read:
        reading.problem =
            QStringLiteral("impossible de le lire (%1)").arg(vb::systemErrorText(read.error));
        break;
    case Problem::folder:
        reading.problem = QStringLiteral("c'est un dossier et non un fichier");
        break;
    case Problem::notRegular:
        reading.problem = QStringLiteral("ce n'est pas un fichier ordinaire");
        break;
    case Problem::tooLarge:
        reading.problem = QStringLiteral("il est trop grand (%1 octets, au plus %2)")
                              .arg(read.size)
                              .arg(Settings::largestFile);
        break;
    }
    return reading;
}

// Creates the settings folder, owner-only, and makes its entry in the folder
// above it last.
QString makeFolder(const QString& folder) {
    SystemCalls& calls = SystemCalls::used();
    const QString parent = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    if (!QDir().mkpath(parent))
        return QStringLiteral("impossible de créer le dossier « %1 »").arg(parent);
    if (calls.mkdirat(AT_FDCWD, QFile::encodeName(folder).constData(), 0700) != 0) {
        if (errno == EEXIST)
            return QString();
        return QStringLiteral("impossible de créer son dossier « %1 » (%2)")
            .arg(folder, vb::systemErrorText(errno));
    }
    FileDescriptor above(calls.openat(AT_FDCWD, QFile::encodeName(parent).constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (above.get() < 0 || calls.fsync(above.get()) != 0)
        return QStringLiteral("son dossier « %1 » n'a pas pu être écrit sur le disque (%2)")
            .arg(folder, vb::systemErrorText(errno));
    return QString();
}

// Waits for other saves of the same settings, in this program or another.
QString lockFolder(int folder, const QString& path) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (SystemCalls::used().flock(folder, LOCK_EX | LOCK_NB) == 0)
            return QString();
        // A file system without locks (some network ones) still takes the
        // save; the lock only keeps two programs from saving at once.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            return QString();
        if (errno != EWOULDBLOCK && errno != EINTR)
            return QStringLiteral("impossible de réserver son dossier « %1 » (%2)")
                .arg(path, vb::systemErrorText(errno));
        if (waited.elapsed() > lockWait)
            return QStringLiteral("son dossier « %1 » reste occupé par un autre programme")
                .arg(path);
        QThread::msleep(10);
    }
}

// Saves the key in the file `path`; an empty text when it was saved, else
// what went wrong, told of the file. `replaced` tells whether the file holds
// the new value nevertheless.
QString save(QString path, const QString& section, const QString& key, const QString& setting,
             bool& replaced) {
    SystemCalls& calls = SystemCalls::used();
    replaced = false;
    QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    struct stat status {};
    if (calls.fstatat(AT_FDCWD, QFile::encodeName(folder).constData(), &status, 0) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("impossible d'ouvrir son dossier « %1 » (%2)")
                .arg(folder, vb::systemErrorText(errno));
        const QString problem = makeFolder(folder);
        if (!problem.isEmpty())
            return problem;
    }
    // A link in the file's place is followed: the file it leads to is saved.
    if (calls.fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &status,
                      AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("impossible de l'examiner (%1)").arg(vb::systemErrorText(errno));
    } else if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX];
        if (!::realpath(QFile::encodeName(path).constData(), target)) {
            const QString nowhere = QStringLiteral("c'est un lien qui ne mène à aucun fichier");
            return errno == ENOENT
                       ? nowhere
                       : nowhere + QStringLiteral(" (%1)").arg(vb::systemErrorText(errno));
        }
        path = QFile::decodeName(target);
        folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    }
    const QByteArray name = QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));

    FileDescriptor directory(calls.openat(AT_FDCWD, QFile::encodeName(folder).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (directory.get() < 0)
        return QStringLiteral("impossible d'ouvrir son dossier « %1 » (%2)")
            .arg(folder, vb::systemErrorText(errno));
    const QString locked = lockFolder(directory.get(), folder);
    if (!locked.isEmpty())
        return locked;

    // Read again under the lock: another save may have changed it meanwhile.
    const Reading reading = readFile(directory.get(), name);
    if (!reading.problem.isEmpty())
        return reading.problem;
    if (reading.exists && reading.status.st_uid != ::geteuid())
        return QStringLiteral("il appartient à un autre utilisateur");
    // Checked on the mode itself, which the owner set, whoever runs the program.
    if (reading.exists && !(reading.status.st_mode & S_IWUSR))
        return QStringLiteral("il est en lecture seule");

    SettingsFile file(reading.contents);
    file.setValue(section, key, setting);
    // The value it already holds: nothing to write, nor to wait for the disk.
    if (reading.exists && file.contents() == reading.contents)
        return QString();
    if (file.contents().size() > Settings::largestFile)
        return QStringLiteral("il deviendrait trop grand (%1 octets, au plus %2)")
            .arg(file.contents().size())
            .arg(Settings::largestFile);

    CheckedSaveFile::removeLeftovers(directory.get(), name);
    const CheckedSaveFile::Result result =
        CheckedSaveFile::replace(directory.get(), name, file.contents());
    replaced = result.replaced;
    return result.failure;
}

} // namespace

QString Settings::filePath(const QString& application) {
    // The name becomes a file name: nothing that could lead elsewhere.
    if (application.isEmpty() || application == QLatin1String(".") ||
        application == QLatin1String("..") || application.contains(QLatin1Char('/')) ||
        application.contains(QChar(0)))
        fail(QStringLiteral("Nom d'application incorrect pour les réglages : « %1 »")
                 .arg(application));
    return configFolder() + QLatin1Char('/') + application + QLatin1Char('/') + application +
           QStringLiteral(".ini");
}

vb::Error Settings::valueError(const vb::Error& error, const QString& application,
                               const QString& key) {
    return vb::Error(
        error.number(), error.source(),
        error.description() +
            QStringLiteral(" (réglage « %1 » du fichier « %2 »)").arg(key, filePath(application)));
}

void Settings::setWriteListener(WriteListener listener) {
    writeListener() = std::move(listener);
}

QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    const QString path = Settings::filePath(application);
    const Reading reading = readFile(AT_FDCWD, QFile::encodeName(path));
    if (!reading.problem.isEmpty())
        fail(QStringLiteral("Le fichier des réglages « %1 » n'a pas pu être lu : %2.")
                 .arg(path, reading.problem));
    if (!reading.exists)
        return defaultValue;
    return SettingsFile(reading.contents).value(section, key).value_or(defaultValue);
}

void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& setting) {
    const QString path = Settings::filePath(application);
    bool replaced = false;
    const QString problem = save(path, section, key, setting, replaced);
    if (!problem.isEmpty()) {
        if (replaced)
            fail(
                QStringLiteral("Le réglage « %1 » a été écrit dans le fichier des réglages « %2 », "
                               "mais %3 ; il pourrait être perdu en cas de panne.")
                    .arg(key, path, problem));
        fail(QStringLiteral("Le réglage « %1 » n'a pas été enregistré dans le fichier des réglages "
                            "« %2 » : %3 ; rien n'a été modifié.")
                 .arg(key, path, problem));
    }
    if (writeListener())
        writeListener()(application, section, key, setting);
}

} // namespace forms
