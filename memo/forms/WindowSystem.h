#pragma once

namespace forms {

// Whether the window system can still be reached. When the X connection breaks
// the toolkit ends the process from inside its event processing; what runs
// after that (the main window's unload) must neither show nor hide a window,
// open a box or run an event loop: showing and hiding do nothing, boxes get
// their cancel answer at once and modal forms are unloaded as soon as loaded.
class WindowSystem {
public:
    static bool Gone();
    static void setGone(bool gone);
};

} // namespace forms
