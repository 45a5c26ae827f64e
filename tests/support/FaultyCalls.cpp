/*
 * Fills the shared table of system calls with wrappers that note their name, then either fail or
 * pass on to the real call. The fault is chosen by position alone, through the length of `calls`.
 * The destructor puts the real table back, so two of these objects must not live at once.
 */
#include "support/FaultyCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>

namespace {

// Holds copies of both functions, so the wrapper outlives the arguments given here. A fault
// returns -1, with errno already set by `fails`.
template <typename Result, typename... Arguments>
std::function<Result(Arguments...)> wrapped(std::function<bool()> fails,
                                            std::function<Result(Arguments...)> call) {
    return [fails, call](Arguments... arguments) -> Result {
        if (fails())
            return Result(-1);
        return call(arguments...);
    };
}

} // namespace

FaultyCalls::FaultyCalls() : real(vb::SystemCalls::real()) {
    vb::SystemCalls& used = vb::SystemCalls::used();
    const auto named = [this](const char* name) { return [this, name] { return fails(name); }; };
    used.openat = [this](int folder, const char* name, int flags, mode_t mode) {
        if (fails("openat"))
            return -1;
        // O_RDONLY is zero and cannot be tested as a bit, hence the mask: write-only and
        // read-write both count as writing.
        const int file = real.openat(folder, name, flags, mode);
        if (file >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            writing.insert(file);
        return file;
    };
    used.mkdirat = wrapped(named("mkdirat"), real.mkdirat);
    used.fstat = wrapped(named("fstat"), real.fstat);
    used.fstatat = wrapped(named("fstatat"), real.fstatat);
    used.flock = wrapped(named("flock"), real.flock);
    used.read = wrapped(named("read"), real.read);
    used.write = [this](int file, const void* data, size_t size) -> ssize_t {
        if (fails("write"))
            return -1;
        if (writeAtMost == 0 && ++emptyWrites > writesTakingNothing) {
            errno = EIO;
            return -1;
        }
        return real.write(file, data, std::min(size, writeAtMost));
    };
    used.fchmod = wrapped(named("fchmod"), real.fchmod);
    used.fsync = wrapped(named("fsync"), real.fsync);
    used.close = [this](int file) {
        // Forgotten even when the close is to fail, since the system may give the same number to a
        // later file that is only read.
        const bool written = writing.erase(file) > 0;
        if (fails(written ? "close (écrit)" : "close")) {
            // The descriptor is gone all the same, as with the real call.
            real.close(file);
            // Set again, because the real close may have changed it.
            errno = error;
            return -1;
        }
        return real.close(file);
    };
    used.renameat = wrapped(named("renameat"), real.renameat);
    used.linkat = wrapped(named("linkat"), real.linkat);
    used.unlinkat = wrapped(named("unlinkat"), real.unlinkat);
}

FaultyCalls::~FaultyCalls() {
    vb::SystemCalls::used() = vb::SystemCalls::real();
}

int FaultyCalls::indexOf(const std::vector<std::string>& steps, const std::string& name) {
    const auto found = std::find(steps.begin(), steps.end(), name);
    return found == steps.end() ? -1 : int(found - steps.begin());
}

bool FaultyCalls::fails(const char* name) {
    calls.push_back(name);
    // Numbers start at 0, so a `failAt` of -1 matches no call.
    if (int(calls.size()) - 1 != failAt)
        return false;
    errno = error;
    return true;
}
