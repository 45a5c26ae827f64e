#include "mainwindow/forms/WindowManager.h"

#include "mainwindow/forms/WindowSystem.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <cstring>
#include <xcb/xcb.h>

namespace forms {

namespace {

// How long a restore waits at most for the manager to map the window, in ms.
constexpr int mapWait = 1000;
constexpr uint32_t iconicState = 3;

xcb_window_t nativeWindow(const QWidget* window) {
    // Only a window that exists natively has anything to read.
    return window->testAttribute(Qt::WA_WState_Created) ? xcb_window_t(window->winId()) : 0;
}

bool viewable(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return result;
}

// Waits a little for the manager to have put the window on the screen.
bool waitViewable(xcb_connection_t* connection, xcb_window_t window) {
    QElapsedTimer waited;
    waited.start();
    while (!viewable(connection, window)) {
        if (waited.elapsed() >= mapWait)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

xcb_connection_t* WindowManager::connection() {
    if (WindowSystem::Gone() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

uint32_t WindowManager::atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

bool WindowManager::minimized(const QWidget* window) {
    if (!window || !window->isVisible())
        return false;
    xcb_connection_t* connection = WindowManager::connection();
    const xcb_window_t native = nativeWindow(window);
    if (!connection || !native)
        return window->windowState() & Qt::WindowMinimized;
    // The state the manager gives the window (ICCCM WM_STATE): the toolkit
    // learns of it only once it has handled the property's change.
    const xcb_atom_t wmState = atom(connection, "WM_STATE");
    if (wmState == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, native, wmState, wmState, 0, 2), nullptr);
    bool iconic = false;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        iconic = static_cast<const uint32_t*>(xcb_get_property_value(reply))[0] == iconicState;
    free(reply);
    return iconic;
}

void WindowManager::restore(QWidget* window) {
    if (!minimized(window))
        return;
    xcb_connection_t* connection = WindowManager::connection();
    if (!connection) {
        window->showNormal();
        return;
    }
    // Mapping a minimised window asks the manager to bring it back (ICCCM
    // 4.1.4), whether or not the toolkit has seen it minimised yet.
    const xcb_window_t native = nativeWindow(window);
    xcb_map_window(connection, native);
    xcb_flush(connection);
    waitViewable(connection, native);
}

void WindowManager::giveFocus(QWidget* window) {
    if (!window || !window->isVisible() || minimized(window))
        return;
    window->raise();
    window->activateWindow();
    // The toolkit asks with the time of the last event it saw, and a manager
    // or the X server ignores a request older than the last change of focus.
    xcb_connection_t* connection = WindowManager::connection();
    const xcb_window_t native = nativeWindow(window);
    if (!connection || !native || !waitViewable(connection, native))
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, native, XCB_CURRENT_TIME);
    // A manager may hand the focus on by itself once it has seen a window go
    // (a dialog that has just closed), after the request above: it is asked
    // too, as for a direct request of the user's, and it takes that request
    // after what it has to do about the window that went.
    xcb_client_message_event_t activate = {};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = native;
    activate.type = atom(connection, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 2; // the user's request
    activate.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));
    xcb_flush(connection);
}

} // namespace forms
