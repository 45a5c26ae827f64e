#pragma once

namespace vb {

// The threads of Qt's global pool, which its painting engine fills large
// areas with.
class PooledThreads {
public:
    // Joins them and waits, a second at most, until the system has let every one
    // of them go. A pooled thread still exiting as the process ends holds its
    // thread data in its own storage, where a leak checker no longer looks.
    static void end();
};

} // namespace vb
