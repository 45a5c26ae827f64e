#pragma once

#include <cstdint>

class QWidget;
struct xcb_connection_t;

namespace forms {

// What the program reads back from the window manager about its top-level
// windows, and asks of it, beyond what the toolkit keeps track of. Under X11
// the manager's own properties are read; elsewhere the toolkit's view stands.
class WindowManager {
public:
    // The manager has minimised the window: the program still counts it as
    // shown, but it is not on the screen.
    static bool minimized(const QWidget* window);
    // Puts a minimised window back on the screen and waits a little for the
    // manager to have done so. Nothing for a window that is not minimised.
    static void restore(QWidget* window);
    // Raises a shown window and gives it the keyboard at once, whatever the
    // manager's rules on focus stealing: the window the focus ends in may be
    // one of the program's that is not the last the user chose. Nothing for a
    // hidden or minimised window.
    static void giveFocus(QWidget* window);

    // The program's connection to the X server, or none away from X11 or
    // once the window system has gone.
    static xcb_connection_t* connection();
    // The X atom of that name (XCB_ATOM_NONE when it cannot be had).
    static uint32_t atom(xcb_connection_t* connection, const char* name);
};

} // namespace forms
