#pragma once

#include <QEvent>
#include <QList>
#include <QSystemTrayIcon>
#include <cstdint>

// The platform's mouse messages. A notification icon's window is told of mouse
// activity on the icon as WM_MOUSEMOVE, its callback message, carrying one of
// the others as its X; the control that owns the window decodes them.
constexpr uint32_t WM_MOUSEMOVE = 512;
constexpr uint32_t WM_LBUTTONDOWN = 513;
constexpr uint32_t WM_LBUTTONUP = 514;
constexpr uint32_t WM_LBUTTONDBLCLK = 515;
constexpr uint32_t WM_RBUTTONDOWN = 516;
constexpr uint32_t WM_RBUTTONUP = 517;
constexpr uint32_t WM_RBUTTONDBLCLK = 518;
constexpr uint32_t WM_MBUTTONDOWN = 519;
constexpr uint32_t WM_MBUTTONUP = 520;
constexpr uint32_t WM_MBUTTONDBLCLK = 521;

// The mouse messages by which the icon's window hears of mouse activity on the
// icon, and their delivery to that window.
class MouseMessages {
public:
    // The message for one button press, release or double click on the icon;
    // 0 for any other event or button.
    static uint32_t forButtonEvent(QEvent::Type type, Qt::MouseButton button);
    // What a tray that reports only activations stands for: the whole press and
    // release, as a double click's second press is reported after its first
    // click has already been.
    static QList<uint32_t> forActivation(QSystemTrayIcon::ActivationReason reason);

    // Posts the message to the window as a mouse move whose X is the message
    // number, which is how a window asked for callback message 512 hears of
    // it. False when nothing was posted: another callback message, or a window
    // that is gone.
    static bool post(uint32_t window, uint32_t callbackMessage, uint32_t message);
};
