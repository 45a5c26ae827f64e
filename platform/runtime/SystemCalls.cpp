/*
 * Fills the table of system calls with lambdas that forward to the system, and keeps one shared
 * table for the program. used() hands that table out by reference, so an entry replaced through it
 * stays replaced for later callers until it is put back, for example from a fresh table built by
 * real().
 */
#include "runtime/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vb {

SystemCalls SystemCalls::real() {
    SystemCalls calls;
    calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
        return ::openat(folder, name, flags, mode);
    };
    calls.mkdirat = [](int folder, const char* name, mode_t mode) {
        return ::mkdirat(folder, name, mode);
    };
    calls.fstat = [](int file, struct stat* status) { return ::fstat(file, status); };
    calls.fstatat = [](int folder, const char* name, struct stat* status, int flags) {
        return ::fstatat(folder, name, status, flags);
    };
    calls.flock = [](int file, int operation) { return ::flock(file, operation); };
    calls.read = [](int file, void* data, size_t size) { return ::read(file, data, size); };
    calls.write = [](int file, const void* data, size_t size) { return ::write(file, data, size); };
    calls.fchmod = [](int file, mode_t mode) { return ::fchmod(file, mode); };
    calls.fsync = [](int file) { return ::fsync(file); };
    calls.close = [](int file) { return ::close(file); };
    // Goes to renameat2 because plain renameat takes no flags.
    calls.renameat = [](int folder, const char* from, const char* to, unsigned flags) {
        return ::renameat2(folder, from, folder, to, flags);
    };
    // With flags 0, a symbolic link named by `from` is itself linked, not followed.
    calls.linkat = [](int folder, const char* from, const char* to) {
        return ::linkat(folder, from, folder, to, 0);
    };
    calls.unlinkat = [](int folder, const char* name, int flags) {
        return ::unlinkat(folder, name, flags);
    };
    return calls;
}

// Built once, on the first call.
SystemCalls& SystemCalls::used() {
    static SystemCalls calls = real();
    return calls;
}

} // namespace vb
