#include "forms/WindowManager.h"

#include "forms/WindowSystem.h"
#include "forms/X11.h"

#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace forms {

namespace {

// How long a restore waits at most for the manager to map the window, in ms.
constexpr int mapWait = 1000;
constexpr uint32_t iconicState = 3;

uint32_t nativeWindow(const QWidget* window) {
    // Only a window that exists natively has anything to read.
    return window->testAttribute(Qt::WA_WState_Created) ? uint32_t(window->winId()) : 0;
}

// Waits a little for the manager to have put the window on the screen.
bool waitViewable(uint32_t window) {
    QElapsedTimer waited;
    waited.start();
    while (!X11::viewable(window)) {
        if (waited.elapsed() >= mapWait)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

bool WindowManager::minimized(const QWidget* window) {
    if (!window || !window->isVisible())
        return false;
    const uint32_t native = nativeWindow(window);
    if (!X11::active() || !native)
        return window->windowState() & Qt::WindowMinimized;
    // The state the manager gives the window (ICCCM WM_STATE): the toolkit
    // learns of it only once it has handled the property's change.
    const uint32_t wmState = X11::atom("WM_STATE");
    if (wmState == X11::noAtom)
        return false;
    const std::vector<uint32_t> state = X11::property(native, wmState, wmState, 2);
    return !state.empty() && state.front() == iconicState;
}

void WindowManager::restore(QWidget* window) {
    if (!minimized(window))
        return;
    if (!X11::active()) {
        window->showNormal();
        return;
    }
    // Mapping a minimised window asks the manager to bring it back (ICCCM
    // 4.1.4), whether or not the toolkit has seen it minimised yet.
    const uint32_t native = nativeWindow(window);
    X11::map(native);
    waitViewable(native);
}

void WindowManager::giveFocus(QWidget* window) {
    if (!window || !window->isVisible() || minimized(window))
        return;
    window->raise();
    window->activateWindow();
    // The toolkit asks with the time of the last event it saw, and a manager
    // or the X server ignores a request older than the last change of focus.
    const uint32_t native = nativeWindow(window);
    if (!X11::active() || !native || !waitViewable(native))
        return;
    X11::focus(native);
    // A manager may hand the focus on by itself once it has seen a window go
    // (a dialog that has just closed), after the request above: it is asked
    // too, as for a direct request of the user's, and it takes that request
    // after what it has to do about the window that went.
    X11::ClientMessage activate;
    activate.window = native;
    activate.type = X11::atom("_NET_ACTIVE_WINDOW");
    activate.data[0] = 2; // the user's request
    activate.data[1] = 0; // now
    X11::askWindowManager(activate);
}

void WindowManager::keepOffTaskbar(QWidget* window) {
    if (!X11::active())
        return;
    const uint32_t native = uint32_t(window->winId());
    const uint32_t state = X11::atom("_NET_WM_STATE");
    const uint32_t wanted[] = {X11::atom("_NET_WM_STATE_SKIP_TASKBAR"),
                               X11::atom("_NET_WM_STATE_SKIP_PAGER")};
    // Keep what is already asked for; the toolkit adds its own states when it
    // maps the window.
    std::vector<uint32_t> atoms = X11::property(native, state, X11::atomType, 1024);
    for (const uint32_t atom : wanted) {
        if (atom != X11::noAtom && std::find(atoms.begin(), atoms.end(), atom) == atoms.end())
            atoms.push_back(atom);
    }
    X11::setProperty(native, state, X11::atomType, atoms);
}

void WindowManager::askFrame(QWidget* window, bool sizable) {
    if (!X11::active())
        return;
    // The Motif hints, which managers still read for the frame they draw.
    enum : uint32_t {
        hintsFunctions = 1,
        hintsDecorations = 2,
        functionResize = 2,
        functionMove = 4,
        decorationBorder = 2,
        decorationResizeHandle = 4,
        decorationTitle = 8,
    };
    const std::vector<uint32_t> hints = {
        hintsFunctions | hintsDecorations,
        functionMove | (sizable ? uint32_t(functionResize) : 0u),
        decorationBorder | decorationTitle | (sizable ? uint32_t(decorationResizeHandle) : 0u),
        0,
        0,
    };
    const uint32_t motif = X11::atom("_MOTIF_WM_HINTS");
    X11::setProperty(uint32_t(window->winId()), motif, motif, hints);
}

} // namespace forms
