/*
 * Replaces a file's contents by writing a new file beside it, flushing that to the disk and
 * renaming it over the old name, so that the name leads to the whole old version or the whole new
 * one. Every step works relative to a folder descriptor that the caller keeps open.
 * isTemporaryOf() recognises the names that temporaryName() builds, which lets removeLeftovers()
 * delete what an interrupted replace() left in the folder.
 */
#include "mainwindow/forms/CheckedSaveFile.h"

#include "mainwindow/forms/SystemCalls.h"
#include "runtime/Error.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace forms {

namespace {

const char temporaryLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int temporaryLength = 8;
const QByteArray temporarySuffix(".tmp");

// The name "a" gives something like ".a.k3Xw9QbZ.tmp". isTemporaryOf() checks this same layout, so
// the two must change together.
QByteArray temporaryName(const QByteArray& name) {
    QByteArray letters(temporaryLength, 'x');
    // The sizeof counts the terminating zero, so one is taken off: bounded(62) gives positions 0
    // to 61.
    for (char& letter : letters)
        letter =
            temporaryLetters[QRandomGenerator::system()->bounded(int(sizeof temporaryLetters - 1))];
    return '.' + name + '.' + letters + temporarySuffix;
}

} // namespace

bool CheckedSaveFile::isTemporaryOf(const QByteArray& entry, const QByteArray& name) {
    const QByteArray prefix = '.' + name + '.';
    // The exact length keeps out the temporaries of longer names: for "a" it must be 3 + 8 + 4 =
    // 15, so ".a.b.k3Xw9QbZ.tmp", with 17, is refused although both ends match.
    if (entry.size() != prefix.size() + temporaryLength + temporarySuffix.size() ||
        !entry.startsWith(prefix) || !entry.endsWith(temporarySuffix))
        return false;
    const QByteArray letters = entry.mid(prefix.size(), temporaryLength);
    for (const char letter : letters) {
        if (!std::strchr(temporaryLetters, letter))
            return false;
    }
    return true;
}

CheckedSaveFile::Result CheckedSaveFile::replace(int folder, const QByteArray& name,
                                                 const QByteArray& contents) {
    SystemCalls& calls = SystemCalls::used();
    Result result;
    // Only the failure text is set here: the flags keep what was reached before the error.
    const auto failed = [&](const QString& what, int error) {
        result.failure = what.arg(vb::systemErrorText(error));
        return result;
    };

    QByteArray temporary;
    int file = -1;
    // Only a name already taken is worth another try with new letters; any other error ends the
    // loop at once.
    for (int attempt = 0; attempt < 16 && file < 0; ++attempt) {
        temporary = temporaryName(name);
        // O_EXCL refuses a name that exists, even as a symbolic link, so what is written below is
        // a file created here.
        file = calls.openat(folder, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0)
        return failed(QStringLiteral("impossible de créer un fichier temporaire à côté (%1)"),
                      errno);

    // From here on a failure takes the temporary file away again.
    const auto abandon = [&](const QString& what, int error) {
        if (file >= 0)
            calls.close(file);
        calls.unlinkat(folder, temporary.constData(), 0);
        return failed(what, error);
    };
    // The mode asked for at creation went through the umask.
    if (calls.fchmod(file, 0600) != 0)
        return abandon(
            QStringLiteral("impossible de réserver la nouvelle version à son propriétaire (%1)"),
            errno);
    const QString writeFailure = QStringLiteral("impossible d'écrire la nouvelle version (%1)");
    qsizetype written = 0;
    // A write may take only a part: if 4096 of 10000 bytes go, the next call starts at 4096 with
    // 5904 left. Empty contents skip the loop and give an empty file.
    while (written < contents.size()) {
        const ssize_t count =
            calls.write(file, contents.constData() + written, size_t(contents.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return abandon(writeFailure, errno);
        // Nothing written and no error: the device takes no more.
        if (count == 0)
            return abandon(writeFailure, ENOSPC);
        written += count;
    }
    int synced;
    // The contents must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    do {
        synced = calls.fsync(file);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0)
        return abandon(QStringLiteral("impossible d'écrire la nouvelle version sur le disque (%1)"),
                       errno);
    // Some file systems report a failed write only when the file is closed.
    const int closed = calls.close(file);
    const int closeError = errno;
    // Linux releases the descriptor even when close() fails. With -1, abandon() does not close it
    // again, which could hit a file opened since under the same number.
    file = -1;
    if (closed != 0)
        return abandon(writeFailure, closeError);
    if (calls.renameat(folder, temporary.constData(), name.constData()) != 0)
        return abandon(QStringLiteral("impossible de remplacer l'ancienne version (%1)"), errno);
    // The new version now bears the name and no temporary is left, so a failure below uses
    // failed(), not abandon(): it returns with replaced true and saved not set.
    result.replaced = true;
    // The rename is a change to the folder, which needs its own flush to outlast a crash.
    do {
        synced = calls.fsync(folder);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0)
        return failed(QStringLiteral("le dossier n'a pas pu être écrit sur le disque (%1)"), errno);
    result.saved = true;
    return result;
}

// A temporary still being written matches too, so this must not run during a replace() of the same
// name.
void CheckedSaveFile::removeLeftovers(int folder, const QByteArray& name) {
    // closedir() closes the descriptor it was given, so a duplicate is listed and the caller's
    // stays open. The two share one read position, hence the rewind before reading.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return;
    DIR* entries = ::fdopendir(listed);
    // When fdopendir() fails, the duplicate still belongs to this function.
    if (!entries) {
        ::close(listed);
        return;
    }
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        // Never a folder, which unlinkat() without AT_REMOVEDIR refuses.
        if (isTemporaryOf(QByteArray(entry->d_name), name))
            SystemCalls::used().unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

} // namespace forms
