#include "data/ado/FileCopy.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

// The engine's layer takes writes of up to this size in one call.
constexpr int chunk = 64 * 1024;

int systemError(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
        return 0;
    case SQLITE_FULL:
        return ENOSPC;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return EACCES;
    case SQLITE_NOMEM:
        return ENOMEM;
    default:
        return EIO;
    }
}

// A file opened through the engine's file layer, closed with it.
class EngineFile {
public:
    explicit EngineFile(sqlite3_vfs* vfs) : vfs(vfs), storage(new char[size_t(vfs->szOsFile)]()) {}
    ~EngineFile() {
        if (opened && file()->pMethods)
            file()->pMethods->xClose(file());
    }
    EngineFile(const EngineFile&) = delete;
    EngineFile& operator=(const EngineFile&) = delete;

    int open(const QString& path, int flags) {
        // The layer keeps the name for as long as the file is open; the
        // extra nuls end the name as the engine's own file names end.
        name = QFile::encodeName(path) + QByteArray(4, '\0');
        int given = 0;
        // Opened as a plain file of the engine: no locks, nothing made beside it.
        const int code =
            vfs->xOpen(vfs, name.constData(), file(), flags | SQLITE_OPEN_SUPER_JOURNAL, &given);
        opened = code == SQLITE_OK;
        return code;
    }
    sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage.get()); }
    const sqlite3_io_methods* methods() { return file()->pMethods; }

private:
    sqlite3_vfs* vfs;
    std::unique_ptr<char[]> storage;
    QByteArray name;
    bool opened = false;
};

int copyContent(sqlite3_vfs* vfs, const QString& from, const QString& to) {
    EngineFile source(vfs);
    if (const int code = source.open(from, SQLITE_OPEN_READONLY))
        return systemError(code);
    EngineFile target(vfs);
    if (const int code = target.open(to, SQLITE_OPEN_READWRITE))
        return systemError(code);
    sqlite3_int64 size = 0;
    if (const int code = source.methods()->xFileSize(source.file(), &size))
        return systemError(code);
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (sqlite3_int64 offset = 0; offset < size; offset += chunk) {
        const int amount = int(std::min<sqlite3_int64>(chunk, size - offset));
        if (const int code = source.methods()->xRead(source.file(), buffer.get(), amount, offset))
            return systemError(code);
        if (const int code = target.methods()->xWrite(target.file(), buffer.get(), amount, offset))
            return systemError(code);
    }
    return systemError(target.methods()->xSync(target.file(), SQLITE_SYNC_FULL));
}

} // namespace

int FileCopy::copy(const QString& from, const QString& to) {
    const QByteArray target = QFile::encodeName(to);
    // Made here rather than by the engine's layer, which would make it
    // readable by all.
    const int made = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0)
        return errno;
    ::close(made);
    const int code = copyContent(sqlite3_vfs_find(nullptr), from, to);
    if (code != 0)
        ::unlink(target.constData());
    return code;
}

int FileCopy::copyWithJournals(const QString& from, const QString& to) {
    QStringList made;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        if (!suffix.isEmpty() && !regularFile(from + suffix))
            continue;
        if (const int code = copy(from + suffix, to + suffix)) {
            for (const QString& path : made)
                ::unlink(QFile::encodeName(path).constData());
            return code;
        }
        made.append(to + suffix);
    }
    return 0;
}

int FileCopy::syncPath(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    const int code = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return code;
}

bool FileCopy::regularFile(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace ado
