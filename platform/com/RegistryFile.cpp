#include "com/RegistryFile.h"

#include "runtime/Error.h"
#include "runtime/FileDescriptor.h"
#include "runtime/PrivateFile.h"
#include "runtime/UserFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace com {

namespace {

const QString source = QStringLiteral("Registre");

constexpr mode_t othersMayWrite = S_IWGRP | S_IWOTH;
constexpr mode_t privateFolder = S_IRWXU;

// Files and folders of this user, or of the system's administrator, who could
// change them anyway.
bool trustedOwner(const struct stat& status) {
    return status.st_uid == ::geteuid() || status.st_uid == 0;
}

// Why a folder is not one to trust with the registry, or nothing. In a sticky
// folder only a file's owner may replace it.
QString untrustedFolder(const QString& folder, const struct stat& status) {
    if (!trustedOwner(status))
        return QStringLiteral("Le dossier %1 du registre appartient à un autre utilisateur")
            .arg(folder);
    if ((status.st_mode & othersMayWrite) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("Le dossier %1 du registre peut être modifié par d'autres "
                              "utilisateurs")
            .arg(folder);
    return {};
}

} // namespace

void RegistryFile::fail(qint32 number, const QString& description) {
    throw vb::Error(number, source, description);
}

QString RegistryFile::path() {
    return vb::UserFolders::dataHome() + QStringLiteral("/components/registry.ini");
}

QString RegistryFile::folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

RegistryFile::Contents RegistryFile::read(const QString& path, qsizetype largest) {
    const vb::PrivateFile::Reading reading =
        vb::PrivateFile::read(AT_FDCWD, QFile::encodeName(path), largest);
    using Problem = vb::PrivateFile::Reading::Problem;
    switch (reading.problem) {
    case Problem::none:
        break;
    case Problem::open:
    case Problem::examine:
    case Problem::read:
        fail(errPathFileAccess, QStringLiteral("Impossible de lire le registre %1 : %2")
                                    .arg(path, vb::systemErrorText(reading.error)));
    case Problem::folder:
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 est un dossier et non un fichier").arg(path));
    case Problem::notRegular:
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 n'est pas un fichier ordinaire").arg(path));
    case Problem::tooLarge:
        fail(errPathFileAccess,
             QStringLiteral("Le registre %1 dépasse la taille qu'un registre peut avoir (%2 "
                            "octets) : il n'est ni lu ni modifié")
                 .arg(path)
                 .arg(largest));
    }
    return {reading.exists, reading.status, reading.contents};
}

// The file names the libraries that hosts load: one that another user could
// have written, or put in place, is not followed.
void RegistryFile::checkTrusted(const QString& path, const struct stat& file) {
    const QString folderPath = folderOf(path);
    struct stat folder = {};
    if (::stat(QFile::encodeName(folderPath).constData(), &folder) != 0)
        fail(errPathFileAccess, QStringLiteral("Impossible de lire le dossier du registre %1 : %2")
                                    .arg(folderPath, vb::systemErrorText(errno)));
    QString reason = untrustedFolder(folderPath, folder);
    if (reason.isEmpty() && !trustedOwner(file))
        reason = QStringLiteral("Le registre %1 appartient à un autre utilisateur").arg(path);
    if (reason.isEmpty() && (file.st_mode & othersMayWrite))
        reason =
            QStringLiteral("Le registre %1 peut être modifié par d'autres utilisateurs").arg(path);
    if (!reason.isEmpty())
        fail(errPermissionDenied,
             reason + QStringLiteral(" : il n'est pas suivi, car il désigne les bibliothèques "
                                     "que les programmes chargent ; vérifiez-en le contenu, "
                                     "puis inscrivez de nouveau le composant (regserver) pour "
                                     "qu'il soit réécrit pour vous seul"));
}

// The registry's own folder, made or kept so that only this user can change
// what is in it. The folders above it are the user's, and left as they are.
void RegistryFile::prepareFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    const auto failed = [&](const QString& what, int code) {
        fail(code == EACCES || code == EPERM ? errPermissionDenied : errPathFileAccess,
             what.arg(folder, vb::systemErrorText(code)));
    };
    struct stat status = {};
    bool created = false;
    if (::stat(name.constData(), &status) != 0) {
        if (errno != ENOENT)
            failed(QStringLiteral("Impossible de lire le dossier du registre %1 : %2"), errno);
        if (!QDir().mkpath(folderOf(folder)))
            fail(errPathFileAccess,
                 QStringLiteral("Impossible de créer le dossier %1").arg(folderOf(folder)));
        created = ::mkdir(name.constData(), privateFolder) == 0;
        if (!created && errno != EEXIST)
            failed(QStringLiteral("Impossible de créer le dossier du registre %1 : %2"), errno);
        if (::stat(name.constData(), &status) != 0)
            failed(QStringLiteral("Impossible de lire le dossier du registre %1 : %2"), errno);
    }
    if (!S_ISDIR(status.st_mode))
        fail(errPathFileAccess,
             QStringLiteral("Le dossier du registre %1 n'est pas un dossier").arg(folder));
    if (status.st_uid == ::geteuid()) {
        // 0700 whatever the umask; one that others may write in is tightened.
        if ((created && (status.st_mode & 07777) != privateFolder) ||
            (status.st_mode & othersMayWrite)) {
            if (::chmod(name.constData(), privateFolder) != 0)
                failed(QStringLiteral("Impossible de protéger le dossier du registre %1 : %2"),
                       errno);
        }
    } else if (const QString reason = untrustedFolder(folder, status); !reason.isEmpty()) {
        fail(errPermissionDenied, reason + QStringLiteral(" : le registre n'y est pas écrit"));
    }
}

// A private file: a failure at any step leaves the old file as it was.
void RegistryFile::write(const QString& path, const QByteArray& bytes) {
    const auto failed = [&](int code) {
        fail(errPathFileAccess, QStringLiteral("Impossible d'écrire le registre %1 : %2")
                                    .arg(path, vb::systemErrorText(code)));
    };
    const vb::FileDescriptor folder = vb::PrivateFile::openFolder(folderOf(path));
    if (!folder.isOpen())
        failed(errno);
    const vb::PrivateFile::Result result = vb::PrivateFile::replace(
        folder.get(), QFile::encodeName(QFileInfo(path).fileName()), bytes);
    // Once renamed the change has taken place: a folder that could not be
    // synced is no reason to say that the file was not changed.
    if (!result.replaced)
        failed(result.failure->error);
}

// Tried again at short, uneven intervals until a deadline. QLockFile's own
// wait doubles its pauses: a program that lost a few times would sleep for
// seconds while the others take the lock in turn, and give up.
bool RegistryFile::takeLock(QLockFile& lock) {
    const QDeadlineTimer deadline(30000);
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(2 + QRandomGenerator::global()->bounded(18)));
    }
}

} // namespace com
