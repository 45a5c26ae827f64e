#pragma once

#include "runtime/SystemCalls.h"

#include <set>
#include <string>
#include <vector>

// Every system call of the program's private files goes through here while
// it lives: each is named and numbered as it comes, and the one numbered
// `failAt` fails with `error`. Closing a file that was opened for writing is
// told apart from closing one that was only read.
class FaultyCalls {
public:
    FaultyCalls();
    ~FaultyCalls();
    FaultyCalls(const FaultyCalls&) = delete;
    FaultyCalls& operator=(const FaultyCalls&) = delete;

    std::vector<std::string> calls;
    int failAt = -1;
    int error = EIO;
    // At most this many bytes a write; 0 is a device that takes nothing.
    size_t writeAtMost = size_t(-1);
    // A writer that keeps asking a device that takes nothing is stopped with
    // EIO after so many writes, so that its fault shows as a failure and not
    // as a program that never ends.
    int writesTakingNothing = 1000;

    // Where the call named `name` first comes in `steps`, or -1.
    static int indexOf(const std::vector<std::string>& steps, const std::string& name);

private:
    bool fails(const char* name);

    vb::SystemCalls real;
    std::set<int> writing;
    int emptyWrites = 0;
};
