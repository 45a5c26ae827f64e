#include "app/ProgramLock.h"

#include "runtime/Error.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file removed (by an uninstall) between its opening here and the lock
// names a file that nobody else finds any more: opened again, a few times.
constexpr int attempts = 3;
constexpr int probeRetries = 25;
constexpr useconds_t probeRetryMicroseconds = 2000;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

const QString ProgramLock::fileName = QStringLiteral("memo.lock");

ProgramLock::ProgramLock(const QString& programFolder)
    : folder(programFolder), file(programFolder + QLatin1Char('/') + fileName) {}

ProgramLock::~ProgramLock() {
    release();
}

void ProgramLock::release() {
    // The file stays: removing it would let a start that has it open already
    // lock a file that the next one no longer finds.
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    current = Free;
}

ProgramLock::State ProgramLock::take() {
    if (current == Taken)
        return current;
    why.clear();
    const QByteArray path = encoded(file);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Not a link, and nothing that an opening would wait on (a pipe put
        // there).
        descriptor =
            ::open(path.constData(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (descriptor < 0) {
            const int error = errno;
            // The same test as the store's opening makes: a folder that
            // refuses this has no store that could be changed.
            if (::faccessat(AT_FDCWD, encoded(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
                why = QStringLiteral("le dossier « %1 » n'accepte pas l'écriture (%2)")
                          .arg(folder, vb::systemErrorText(errno));
                return current = Unwritable;
            }
            // O_NOFOLLOW refuses a link; a folder cannot be opened for writing.
            why = error == ELOOP || error == EISDIR
                      ? QStringLiteral("le verrou « %1 » n'est pas un fichier ordinaire").arg(file)
                      : QStringLiteral("le verrou « %1 » ne peut pas être ouvert (%2)")
                            .arg(file, vb::systemErrorText(error));
            return current = Failed;
        }
        struct stat opened;
        if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            release();
            why = QStringLiteral("le verrou « %1 » n'est pas un fichier ordinaire").arg(file);
            return current = Failed;
        }
        if (opened.st_uid != ::geteuid()) {
            release();
            why = QStringLiteral("le verrou « %1 » appartient à un autre utilisateur").arg(file);
            return current = Failed;
        }
        // Anyone who can read the file can lock it: closed to others.
        if ((opened.st_mode & 0077) != 0 && ::fchmod(descriptor, 0600) != 0) {
            const int error = errno;
            release();
            why = QStringLiteral("le verrou « %1 » ne peut pas être fermé aux autres utilisateurs "
                                 "(%2)")
                      .arg(file, vb::systemErrorText(error));
            return current = Failed;
        }
        int locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
        // A probe (memo --quit waiting for the end) holds a shared lock for an
        // instant: a few tries tell it from a memo that runs.
        for (int retry = 0; locked != 0 && errno == EWOULDBLOCK && retry < probeRetries; ++retry) {
            ::usleep(probeRetryMicroseconds);
            locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
        }
        if (locked != 0) {
            const int error = errno;
            release();
            if (error == EWOULDBLOCK) {
                why = QStringLiteral("un autre memo est déjà lancé depuis le dossier « %1 »")
                          .arg(folder);
                return current = Held;
            }
            why = QStringLiteral("le verrou « %1 » ne peut pas être pris (%2)")
                      .arg(file, vb::systemErrorText(error));
            return current = Failed;
        }
        // Still the file that the next start opens.
        struct stat named;
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            return current = Taken;
        release();
    }
    why = QStringLiteral("le verrou « %1 » est remplacé à chaque fois qu'il est pris").arg(file);
    return current = Failed;
}

ProgramLock::State ProgramLock::probe() {
    if (current == Taken)
        return current;
    why.clear();
    const int opened = ::open(encoded(file).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        const int error = errno;
        // Every memo that ran here made the file: none ever ran.
        if (error == ENOENT)
            return Free;
        why = error == ELOOP
                  ? QStringLiteral("le verrou « %1 » n'est pas un fichier ordinaire").arg(file)
                  : QStringLiteral("le verrou « %1 » ne peut pas être ouvert (%2)")
                        .arg(file, vb::systemErrorText(error));
        return Failed;
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{opened};
    struct stat info;
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = QStringLiteral("le verrou « %1 » n'est pas un fichier ordinaire").arg(file);
        return Failed;
    }
    // A shared lock, given back at once: it fails only beside a holder's.
    if (::flock(opened, LOCK_SH | LOCK_NB) == 0)
        return Free;
    const int error = errno;
    if (error == EWOULDBLOCK) {
        why = QStringLiteral("un autre memo est déjà lancé depuis le dossier « %1 »").arg(folder);
        return Held;
    }
    why = QStringLiteral("le verrou « %1 » ne peut pas être lu (%2)")
              .arg(file, vb::systemErrorText(error));
    return Failed;
}
