#include "MouseMessages.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

namespace {

constexpr uint32_t leftButtonDown = 513;
constexpr uint32_t rightButtonDown = 516;
constexpr uint32_t middleButtonDown = 519;
// Up and double click follow each button's down message.
constexpr uint32_t up = 1;
constexpr uint32_t doubleClick = 2;

uint32_t downMessage(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return leftButtonDown;
    case Qt::RightButton:
        return rightButtonDown;
    case Qt::MiddleButton:
        return middleButtonDown;
    default:
        return 0;
    }
}

} // namespace

uint32_t MouseMessages::forButtonEvent(QEvent::Type type, Qt::MouseButton button) {
    const uint32_t down = downMessage(button);
    if (down == 0)
        return 0;
    switch (type) {
    case QEvent::MouseButtonPress:
        return down;
    case QEvent::MouseButtonRelease:
        return down + up;
    case QEvent::MouseButtonDblClick:
        return down + doubleClick;
    default:
        return 0;
    }
}

QList<uint32_t> MouseMessages::forActivation(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {leftButtonDown, leftButtonDown + up};
    case QSystemTrayIcon::DoubleClick:
        return {leftButtonDown + doubleClick, leftButtonDown + up};
    case QSystemTrayIcon::Context:
        return {rightButtonDown, rightButtonDown + up};
    case QSystemTrayIcon::MiddleClick:
        return {middleButtonDown, middleButtonDown + up};
    default:
        return {};
    }
}

bool MouseMessages::post(uint32_t window, uint32_t callbackMessage, uint32_t message) {
    if (callbackMessage != mouseMove || message == 0)
        return false;
    QWidget* target = QWidget::find(window);
    if (target == nullptr)
        return false;
    // Qt drops button-less moves on a widget that does not track the mouse,
    // whereas every window hears of them here.
    if (!target->hasMouseTracking())
        target->setMouseTracking(true);
    const QPointF position(message, 0);
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseMove, position, position, Qt::NoButton,
                                                Qt::NoButton, Qt::NoModifier));
    return true;
}
