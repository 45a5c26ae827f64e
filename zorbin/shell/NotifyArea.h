#pragma once

#include <cstdint>

// The notification icons that windows have asked for, one per window and
// identifier. All on the user-interface thread.
class NotifyArea {
public:
    // What the shell's notification-icon call does: adds, changes or removes
    // the icon that the record names. Non-zero on success.
    static int32_t notify(uint32_t message, const void* data);
};
