#pragma once

#include <cstdint>

// The notification icons that windows have asked for, one per window and
// identifier. All on the user-interface thread.
//
// An icon outlives the notification area: once added, it stays the window's
// own while no area is there, and shows again when one comes. An add made
// while there is no area at all is refused, and changing or removing what it
// asked for is refused too, as for any icon that is not the window's. Where an
// area can still come (an X display), the shell nonetheless keeps what was
// asked and shows it once an area comes, for a program started before its
// desktop's panel; a new add then makes it the window's own, and a remove
// takes it back. Every icon goes with its window, so that none is left behind
// by an owner that was told it had none.
class NotifyArea {
public:
    // What the shell's notification-icon call does: adds, changes or removes
    // the icon that the record names. Non-zero on success.
    static int32_t notify(uint32_t message, const void* data);
};
