#pragma once

class QWidget;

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

    // Asks that the window be kept out of the taskbar and the pager, beside
    // the states asked for already. To be asked before the window is mapped,
    // which is when the manager reads it.
    static void keepOffTaskbar(QWidget* window);
    // Asks for a frame with a title and a border, and for moving and, when
    // sizable, resizing; nothing more, so that the manager draws no minimise
    // or maximise button and offers neither.
    static void askFrame(QWidget* window, bool sizable);
};

} // namespace forms
