/*
 * Replaces a file through a temporary one beside it, and reads a file back under a size limit. The
 * writing steps run in order: create, write or an outside writer after close, sync, place. Each
 * step looks at the recorded failure first, so the first one stops the chain and is the one
 * reported. The flags for created and renamed tell the destructor whether a temporary file is left
 * to remove. Names are resolved against an open folder descriptor, so the work stays in that
 * folder even if its path is renamed meanwhile.
 */
#include "runtime/PrivateFile.h"

#include "runtime/Error.h"
#include "runtime/SystemCalls.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace vb {

namespace {

// The letters of a temporary file's name, as mkstemp() would choose them.
const char temporaryLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int temporaryLength = 6;
constexpr int createAttempts = 16;
constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

// For "notes" this gives a name like ".notes.aB3xYz", eight bytes longer than the final one. With
// the usual limit of 255 bytes, a final name above 247 therefore fails at creation.
QByteArray temporaryNameOf(const QByteArray& name) {
    QByteArray letters(temporaryLength, 'x');
    for (char& letter : letters)
        letter =
            temporaryLetters[QRandomGenerator::system()->bounded(int(sizeof temporaryLetters - 1))];
    return '.' + name + '.' + letters;
}

// A call that a signal interrupted is made again.
template <typename Call> auto retried(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

} // namespace

QString PrivateFile::Failure::description() const {
    QString what;
    switch (step) {
    case Step::create:
        what = QStringLiteral("impossible de créer un fichier temporaire à côté (%1)");
        break;
    case Step::restrict:
        what = QStringLiteral("impossible de réserver la nouvelle version à son propriétaire (%1)");
        break;
    // Both steps share a text, since a failing close also means that the contents may not have
    // been stored.
    case Step::write:
    case Step::close:
        what = QStringLiteral("impossible d'écrire la nouvelle version (%1)");
        break;
    case Step::sync:
        what = QStringLiteral("impossible d'écrire la nouvelle version sur le disque (%1)");
        break;
    case Step::rename:
        what = QStringLiteral("impossible de remplacer l'ancienne version (%1)");
        break;
    case Step::syncFolder:
        what = QStringLiteral("le dossier n'a pas pu être écrit sur le disque (%1)");
        break;
    }
    return what.arg(systemErrorText(error));
}

PrivateFile::PrivateFile(int folder, QByteArray name) : folder(folder), name(std::move(name)) {}

// Once renamed, the temporary name no longer belongs to this object and must not be unlinked.
PrivateFile::~PrivateFile() {
    if (!created || renamed)
        return;
    if (file.isOpen())
        file.close();
    SystemCalls::used().unlinkat(folder, temporary.constData(), 0);
}

// Returns false so that a step can record its failure and leave in one statement.
bool PrivateFile::fail(Step step, int error) {
    failed = Failure{step, error};
    return false;
}

bool PrivateFile::create() {
    if (failed || created)
        return !failed;
    SystemCalls& calls = SystemCalls::used();
    int descriptor = -1;
    // O_EXCL refuses a name that exists, so each try draws new letters. Only a taken name or an
    // interruption is worth another try; after sixteen, the last error is reported.
    for (int attempt = 0; attempt < createAttempts && descriptor < 0; ++attempt) {
        temporary = temporaryNameOf(name);
        descriptor = calls.openat(folder, temporary.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnly);
        if (descriptor < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (descriptor < 0)
        return fail(Step::create, errno);
    file = FileDescriptor(descriptor);
    // Set before the mode is changed, so that the destructor removes the file if that change
    // fails.
    created = true;
    // The mode asked for at creation went through the umask.
    if (retried([&] { return calls.fchmod(file.get(), ownerOnly); }) != 0)
        return fail(Step::restrict, errno);
    return true;
}

bool PrivateFile::write(const QByteArray& bytes) {
    if (failed || !file.isOpen())
        return failed ? false : fail(Step::write, EBADF);
    SystemCalls& calls = SystemCalls::used();
    // A write may take only part of the bytes: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left. Empty contents succeed without a call.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count =
            calls.write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(Step::write, errno);
        // Nothing written and no error: the device takes no more.
        if (count == 0)
            return fail(Step::write, ENOSPC);
        written += count;
    }
    return true;
}

bool PrivateFile::close() {
    if (failed || !file.isOpen())
        return !failed;
    // Some file systems report a failed write only when the file is closed.
    if (const int error = file.close(); error != 0)
        return fail(Step::close, error);
    return true;
}

bool PrivateFile::sync() {
    if (failed || !created)
        return failed ? false : fail(Step::sync, EBADF);
    SystemCalls& calls = SystemCalls::used();
    // After close() the file is opened again by name. Reading access is enough, because fsync
    // flushes the file's data whichever descriptor wrote it.
    if (!file.isOpen()) {
        file = FileDescriptor(retried([&] {
            return calls.openat(folder, temporary.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW,
                                0);
        }));
        if (!file.isOpen())
            return fail(Step::sync, errno);
    }
    if (retried([&] { return calls.fsync(file.get()); }) != 0)
        return fail(Step::sync, errno);
    return close();
}

bool PrivateFile::place(Placing placing) {
    // Placing a second time succeeds without doing anything, whereas placing before create() fails
    // with EBADF.
    if (failed || !created || renamed)
        return failed ? false : (renamed || fail(Step::rename, EBADF));
    if (file.isOpen() && !close())
        return false;
    SystemCalls& calls = SystemCalls::used();
    const unsigned flags = placing == Placing::withoutReplacing ? RENAME_NOREPLACE : 0;
    int result = retried(
        [&] { return calls.renameat(folder, temporary.constData(), name.constData(), flags); });
    // Limited to calls with the flag: a plain rename that fails with EINVAL has a real error to
    // report. linkat fails with EEXIST when the name is taken, which keeps the promise not to
    // replace.
    if (result != 0 && flags && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot rename without replacing still links
        // without replacing.
        result =
            retried([&] { return calls.linkat(folder, temporary.constData(), name.constData()); });
        if (result == 0)
            calls.unlinkat(folder, temporary.constData(), 0);
    }
    if (result != 0)
        return fail(Step::rename, errno);
    // Set before the folder is synced: if that sync fails, place() returns false while placed() is
    // true, and the destructor leaves the file alone.
    renamed = true;
    if (retried([&] { return calls.fsync(folder); }) != 0)
        return fail(Step::syncFolder, errno);
    return true;
}

PrivateFile::Result PrivateFile::replace(int folder, const QByteArray& name,
                                         const QByteArray& contents) {
    PrivateFile file(folder, name);
    // The chain stops at the first failing step; the destructor then removes what was created,
    // after the result has been built.
    const bool saved = file.create() && file.write(contents) && file.sync() && file.place();
    return {saved, file.placed(), file.failure()};
}

bool PrivateFile::isTemporaryOf(const QByteArray& entry, const QByteArray& name) {
    const QByteArray prefix = '.' + name + '.';
    if (entry.size() != prefix.size() + temporaryLength || !entry.startsWith(prefix))
        return false;
    // strchr also finds the terminating zero of the letters, so a zero byte in the entry has to be
    // refused separately.
    for (const char letter : entry.mid(prefix.size()))
        if (letter == '\0' || !std::strchr(temporaryLetters, letter))
            return false;
    return true;
}

// The descriptor serves both for the calls relative to the folder and for the fsync in place(),
// which needs no write access.
FileDescriptor PrivateFile::openFolder(const QString& path) {
    return FileDescriptor(retried([&] {
        return SystemCalls::used().openat(AT_FDCWD, QFile::encodeName(path).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }));
}

PrivateFile::Reading PrivateFile::read(int folder, const QByteArray& name, qsizetype largest) {
    SystemCalls& calls = SystemCalls::used();
    Reading reading;
    const auto problem = [&](Reading::Problem what, int error) {
        reading.problem = what;
        reading.error = error;
        return reading;
    };
    FileDescriptor file(
        calls.openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
    // An absent file is not a problem: the reading comes back with exists false and problem none.
    if (!file.isOpen())
        return errno == ENOENT ? reading : problem(Reading::open, errno);
    // Examines the opened descriptor rather than the name, so the checks and the read concern the
    // same file even if the name is replaced in between.
    if (calls.fstat(file.get(), &reading.status) != 0)
        return problem(Reading::examine, errno);
    if (S_ISDIR(reading.status.st_mode))
        return problem(Reading::folder, 0);
    if (!S_ISREG(reading.status.st_mode))
        return problem(Reading::notRegular, 0);
    const auto tooLarge = [&](qint64 size) {
        reading.size = size;
        return problem(Reading::tooLarge, 0);
    };
    if (reading.status.st_size > largest)
        return tooLarge(reading.status.st_size);
    // The file may still grow while it is read: never more than the limit.
    QByteArray contents(reading.status.st_size + 1, Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        // The spare byte lets an unchanged file reach its end without a resize. With a limit of
        // 100 and a size of 10, the buffer holds 11; if it fills, it grows to 101, and a 101st
        // byte proves the file too large.
        if (length == contents.size()) {
            if (length > largest)
                break;
            contents.resize(largest + 1);
        }
        const ssize_t count =
            calls.read(file.get(), contents.data() + length, size_t(contents.size() - length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return problem(Reading::read, errno);
        if (count == 0)
            break;
        length += count;
    }
    if (length > largest)
        return tooLarge(length);
    contents.truncate(length);
    reading.exists = true;
    reading.contents = contents;
    return reading;
}

} // namespace vb
