/*
 * Turns Qt's button events and tray activations into the platform's mouse message numbers, and
 * delivers a number to a window as the X of a mouse move. Two of the functions only choose
 * numbers; post does the delivery, through Qt's event queue, so the window hears of it after the
 * caller has returned to the event loop.
 */
#include "zorbin/shell/MouseMessages.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

namespace {

// The three messages of one button.
struct ButtonMessages {
    uint32_t down = 0;
    uint32_t up = 0;
    uint32_t doubleClick = 0;
};

ButtonMessages messagesOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
    case Qt::RightButton:
        return {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
    case Qt::MiddleButton:
        return {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
    default:
        // All zeros, so that forButtonEvent answers 0 for another button and post then sends
        // nothing.
        return {};
    }
}

} // namespace

uint32_t MouseMessages::forButtonEvent(QEvent::Type type, Qt::MouseButton button) {
    const ButtonMessages messages = messagesOf(button);
    switch (type) {
    case QEvent::MouseButtonPress:
        return messages.down;
    case QEvent::MouseButtonRelease:
        return messages.up;
    case QEvent::MouseButtonDblClick:
        return messages.doubleClick;
    default:
        return 0;
    }
}

QList<uint32_t> MouseMessages::forActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
        return {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    case QSystemTrayIcon::Context:
        return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::MiddleClick:
        return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    default:
        return {};
    }
}

bool MouseMessages::post(uint32_t window, uint32_t callbackMessage, uint32_t message) {
    if (callbackMessage != WM_MOUSEMOVE || message == 0)
        return false;
    // Looked up by number at each post, since the widget may have been destroyed after the icon
    // was added.
    QWidget* target = QWidget::find(window);
    if (target == nullptr)
        return false;
    // Qt drops button-less moves on a widget that does not track the mouse,
    // whereas every window hears of them here.
    if (!target->hasMouseTracking())
        target->setMouseTracking(true);
    const QPointF position(message, 0);
    // The queue takes ownership of the event, which is why it is made with new and not deleted
    // here. A right press travels as the position (516, 0).
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseMove, position, position, Qt::NoButton,
                                                Qt::NoButton, Qt::NoModifier));
    return true;
}
