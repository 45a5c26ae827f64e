#include "com/Module.h"

#include "com/ServerLibraries.h"

namespace com {

void Module::objectDestroyed() {
    if (--objects == 0 && locks == 0)
        ServerLibraries::scheduleUnusedCheck();
}

void Module::unlock() {
    // An unlock without its lock must not hide live objects.
    int32_t held = locks;
    do {
        if (held <= 0)
            return;
    } while (!locks.compare_exchange_weak(held, held - 1));
    if (held == 1 && objects == 0)
        ServerLibraries::scheduleUnusedCheck();
}

Module& Module::platform() {
    static Module instance;
    return instance;
}

} // namespace com
