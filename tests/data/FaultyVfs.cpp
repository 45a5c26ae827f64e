/*
 * Registers a SQLite file system as the default one and forwards its calls to the former default.
 * Writes, truncations, syncs and deletions first go through FaultyVfs::reached(), which answers 0
 * to let the call go on, gives an error code to return instead, or ends the process. Each open
 * file is a File with the real file object behind it in the same memory, which is how the
 * callbacks find the one to forward to. The callbacks are plain functions, so they reach the
 * living FaultyVfs through a global pointer, and only one can exist at a time.
 */
#include "FaultyVfs.h"

#include <QFileInfo>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor. While it is null, every call passes.
FaultyVfs* current = nullptr;

// What the shell reports for a process ended by SIGKILL.
constexpr int killedStatus = 137;
sqlite3_vfs* underlying = nullptr;
// Static, because SQLite keeps the address it is given for as long as the file system is
// registered.
sqlite3_vfs wrapper;

// Our file object, with the default file system's one right after it.
struct File {
    // Must stay the first member: SQLite hands back a pointer to it, which the callbacks cast to
    // File.
    sqlite3_file base;
    sqlite3_file* real;
    // Not a copy: SQLite keeps the name valid until the file is closed. It is null for a temporary
    // file without a name.
    const char* path;
};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}

int fault(sqlite3_file* file, FaultyVfs::Kind kind) {
    return current ? current->reached(kind, reinterpret_cast<File*>(file)->path) : 0;
}

int closeFile(sqlite3_file* file) {
    const int rc = real(file)->pMethods->xClose(real(file));
    // A null method table tells SQLite that the file is no longer open.
    file->pMethods = nullptr;
    return rc;
}
int readFile(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
int writeFile(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (const int code = fault(file, FaultyVfs::Kind::Write)) {
        // A full disk leaves a torn write: of 4096 bytes, the first 2048 reach the file before the
        // error is returned. The result of that half write does not matter, since the call fails
        // anyway.
        if (code == SQLITE_FULL)
            real(file)->pMethods->xWrite(real(file), buffer, amount / 2, offset);
        return code;
    }
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}
int truncateFile(sqlite3_file* file, sqlite3_int64 size) {
    if (const int code = fault(file, FaultyVfs::Kind::Truncate))
        return code;
    return real(file)->pMethods->xTruncate(real(file), size);
}
int syncFile(sqlite3_file* file, int flags) {
    if (const int code = fault(file, FaultyVfs::Kind::Sync))
        return code;
    return real(file)->pMethods->xSync(real(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    return real(file)->pMethods->xFileSize(real(file), size);
}
int lockFile(sqlite3_file* file, int level) {
    return real(file)->pMethods->xLock(real(file), level);
}
int unlockFile(sqlite3_file* file, int level) {
    return real(file)->pMethods->xUnlock(real(file), level);
}
int checkReservedLock(sqlite3_file* file, int* result) {
    return real(file)->pMethods->xCheckReservedLock(real(file), result);
}
int fileControl(sqlite3_file* file, int operation, void* argument) {
    return real(file)->pMethods->xFileControl(real(file), operation, argument);
}
int sectorSize(sqlite3_file* file) {
    return real(file)->pMethods->xSectorSize(real(file));
}
int deviceCharacteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
}
int shmLock(sqlite3_file* file, int offset, int count, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}
void shmBarrier(sqlite3_file* file) {
    real(file)->pMethods->xShmBarrier(real(file));
}
int shmUnmap(sqlite3_file* file, int deleteFlag) {
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
}
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// Version 3 announces the shared-memory and memory-mapping entries as well, so the real file must
// offer them too.
const sqlite3_io_methods methods = {
    3,
    closeFile,
    readFile,
    writeFile,
    truncateFile,
    syncFile,
    fileSize,
    lockFile,
    unlockFile,
    checkReservedLock,
    fileControl,
    sectorSize,
    deviceCharacteristics,
    shmMap,
    shmLock,
    shmBarrier,
    shmUnmap,
    fetch,
    unfetch,
};

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* ours = reinterpret_cast<File*>(file);
    // The real object starts right after ours, in the room that the constructor adds to szOsFile.
    ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
    ours->path = name;
    const int rc = underlying->xOpen(underlying, name, ours->real, flags, outFlags);
    // SQLite closes a file whose method table is set even when opening it failed. Ours is
    // therefore set exactly when the real one is, so that the real file gets its close.
    file->pMethods = ours->real->pMethods ? &methods : nullptr;
    return rc;
}

int deleteFile(sqlite3_vfs*, const char* name, int syncFolder) {
    // A deletion comes with a name and no open file, so it cannot go through fault().
    if (current) {
        if (const int code = current->reached(FaultyVfs::Kind::Delete, name))
            return code;
    }
    return underlying->xDelete(underlying, name, syncFolder);
}

int access(sqlite3_vfs*, const char* name, int flags, int* result) {
    return underlying->xAccess(underlying, name, flags, result);
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return underlying->xFullPathname(underlying, name, size, out);
}

} // namespace

FaultyVfs::FaultyVfs() {
    if (current)
        throw std::logic_error("one FaultyVfs at a time");
    underlying = sqlite3_vfs_find(nullptr);
    // The copy keeps the default's own functions for everything not replaced below.
    wrapper = *underlying;
    // SQLite allocates this many bytes for each file: our File, then the real object.
    wrapper.szOsFile = int(sizeof(File)) + underlying->szOsFile;
    wrapper.zName = "faulty";
    wrapper.pNext = nullptr;
    wrapper.xOpen = openFile;
    wrapper.xDelete = deleteFile;
    wrapper.xAccess = access;
    wrapper.xFullPathname = fullPathname;
    current = this;
    // The 1 makes it the default, used by every store opened without naming a file system.
    sqlite3_vfs_register(&wrapper, 1);
}

FaultyVfs::~FaultyVfs() {
    sqlite3_vfs_unregister(&wrapper);
    // Registering it again with 1 makes the former default the default once more.
    sqlite3_vfs_register(underlying, 1);
    current = nullptr;
}

void FaultyVfs::record() {
    counting = true;
    exiting = false;
    // No point has the number 0, so nothing fails while only recording.
    target = 0;
    hit = false;
    noted.clear();
}

void FaultyVfs::failAt(int number, int failure) {
    // Comes first, because record() clears the target and the exit flag.
    record();
    target = number;
    code = failure;
}

void FaultyVfs::exitAt(int number) {
    record();
    target = number;
    exiting = true;
}

// Leaves the noted points and the failure flag alone, so both can still be read afterwards.
void FaultyVfs::pass() {
    counting = false;
    target = 0;
}

QString FaultyVfs::kindName(Kind kind) {
    switch (kind) {
    case Kind::Write:
        return QStringLiteral("write");
    case Kind::Sync:
        return QStringLiteral("sync");
    case Kind::Truncate:
        return QStringLiteral("truncate");
    case Kind::Delete:
        return QStringLiteral("delete");
    }
    return {};
}

int FaultyVfs::reached(Kind kind, const char* path) {
    if (!counting)
        return 0;
    // Noted before the comparison, so the list's size is this point's own number. With failAt(3,
    // code), two calls pass, the third finds size 3 and fails, and the fourth finds 4 and passes.
    noted.append({kind, QFileInfo(QString::fromUtf8(path ? path : "")).fileName()});
    if (noted.size() != target)
        return 0;
    hit = true;
    // _exit runs no destructors or exit handlers, so SQLite gets no chance to close or tidy its
    // files. The status 137 is 128 plus signal 9.
    if (exiting)
        ::_exit(killedStatus);
    // Deleting needs no room on the disk, so a deletion falls through to its own error below.
    if (code == SQLITE_FULL && kind != Kind::Delete)
        return SQLITE_FULL;
    switch (kind) {
    case Kind::Write:
        return SQLITE_IOERR_WRITE;
    case Kind::Sync:
        return SQLITE_IOERR_FSYNC;
    case Kind::Truncate:
        return SQLITE_IOERR_TRUNCATE;
    case Kind::Delete:
        return SQLITE_IOERR_DELETE;
    }
    return SQLITE_IOERR;
}
