// Preloaded into the program by an end-to-end test: the sync of a day's copy
// being written (a file named .Memo-…) waits while the file named by
// MEMO_HOLD_COPY exists, after writing "<that name>.reached", so that the
// test can act while the copy is under way, for as long as it needs.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool isCopyInProgress(int file) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return name && std::strncmp(name + 1, ".Memo-", 6) == 0;
}

void holdIfCopy(int file) {
    const char* hold = std::getenv("MEMO_HOLD_COPY");
    if (!hold || !isCopyInProgress(file))
        return;
    const int saved = errno;
    const std::string reached = std::string(hold) + ".reached";
    const int mark = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0)
        ::close(mark);
    while (::access(hold, F_OK) == 0)
        ::usleep(20000);
    errno = saved;
}

template <typename Call> Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int file) {
    static const auto real = next<int (*)(int)>("fsync");
    holdIfCopy(file);
    return real(file);
}

extern "C" int fdatasync(int file) {
    static const auto real = next<int (*)(int)>("fdatasync");
    holdIfCopy(file);
    return real(file);
}
