/*
 * Watches native X events for a window manager's close request to a form that a modal window
 * blocks, and queues the form's closeFromOutside in its place. Other events go on to the toolkit.
 * Installation needs both the application and an X connection, which supplies the two atoms
 * compared with each message.
 */
#include "mainwindow/forms/BlockedCloseFilter.h"

#include "mainwindow/forms/Form.h"
#include "mainwindow/forms/WindowManager.h"

#include <QApplication>
#include <QPointer>
#include <xcb/xcb.h>

namespace forms {

BlockedCloseFilter::BlockedCloseFilter(std::uint32_t protocols, std::uint32_t deleteWindow)
    : protocols(protocols), deleteWindow(deleteWindow) {}

void BlockedCloseFilter::installOnce() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    xcb_connection_t* connection = WindowManager::connection();
    if (!connection)
        return;
    // Set only once both are there, so that a call made too early can be repeated.
    installed = true;
    // Lives as long as the application.
    static BlockedCloseFilter filter(WindowManager::atom(connection, "WM_PROTOCOLS"),
                                     WindowManager::atom(connection, "WM_DELETE_WINDOW"));
    qApp->installNativeEventFilter(&filter);
}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || protocols == XCB_ATOM_NONE)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by a client: 0xA1 becomes 0x21, which is 33, the client
    // message type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != protocols || client->data.data32[0] != deleteWindow)
        return false;
    auto* form = qobject_cast<Form*>(QWidget::find(WId(client->window)));
    QWidget* modal = QApplication::activeModalWidget();
    // Not blocked: the toolkit delivers the close itself.
    if (!form || !form->isWindow() || !modal || modal == form)
        return false;
    // After the event being handled, as the toolkit would deliver it.
    QMetaObject::invokeMethod(
        form,
        [window = QPointer<Form>(form)] {
            // The form may be destroyed before the queued call runs; the QPointer is null by then.
            if (window)
                window->closeFromOutside();
        },
        Qt::QueuedConnection);
    // Stops the event here, so that the toolkit does not handle it as well.
    return true;
}

} // namespace forms
