#pragma once

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace vb {

// The system calls through which the program reads and writes its private
// files (settings, class registry, memo store, daily copies), in one table so
// that a test can make any one of them fail as a full disk or a failing
// device would. Each behaves as the system call of its name: -1 with errno
// set on failure.
struct SystemCalls {
    std::function<int(int folder, const char* name, int flags, mode_t mode)> openat;
    std::function<int(int folder, const char* name, mode_t mode)> mkdirat;
    std::function<int(int file, struct stat* status)> fstat;
    std::function<int(int folder, const char* name, struct stat* status, int flags)> fstatat;
    std::function<int(int file, int operation)> flock;
    std::function<ssize_t(int file, void* data, size_t size)> read;
    std::function<ssize_t(int file, const void* data, size_t size)> write;
    std::function<int(int file, mode_t mode)> fchmod;
    std::function<int(int file)> fsync;
    std::function<int(int file)> close;
    // Within one folder; `flags` as renameat2's (RENAME_NOREPLACE).
    std::function<int(int folder, const char* from, const char* to, unsigned flags)> renameat;
    std::function<int(int folder, const char* from, const char* to)> linkat;
    std::function<int(int folder, const char* name, int flags)> unlinkat;

    // The calls in use; the real ones unless a test replaced some.
    static SystemCalls& used();
    // The real calls.
    static SystemCalls real();
};

} // namespace vb
