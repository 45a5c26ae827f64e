/*
 * Watches native X11 messages for a window manager's request to close a form while another window
 * is modal. Such a request is taken from the toolkit and queued as a call to the form's
 * closeFromOutside(); everything else passes through untouched.
 */
#include "forms/BlockedCloseFilter.h"

#include "forms/Form.h"
#include "forms/WindowManager.h"
#include "forms/X11.h"

#include <QApplication>
#include <QPointer>

namespace forms {

BlockedCloseFilter::BlockedCloseFilter(std::uint32_t protocols, std::uint32_t deleteWindow)
    : protocols(protocols), deleteWindow(deleteWindow) {}

void BlockedCloseFilter::installOnce() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    if (!X11::active())
        return;
    // Set only after both checks, so a call made before the application exists does not prevent a
    // later one from installing the filter.
    installed = true;
    // Lives as long as the application.
    static BlockedCloseFilter filter(X11::atom("WM_PROTOCOLS"), X11::atom("WM_DELETE_WINDOW"));
    qApp->installNativeEventFilter(&filter);
}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (protocols == X11::noAtom)
        return false;
    const std::optional<X11::ClientMessage> client = X11::clientMessage(eventType, message);
    // The first data item names the protocol; other WM_PROTOCOLS messages go on to the toolkit.
    if (!client || client->type != protocols || client->data[0] != deleteWindow)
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
            // The form may be destroyed before the queued call runs.
            if (window)
                window->closeFromOutside();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace forms
