/*
 * Turns one activation into the messages MouseMessages lists for it, passed to notify in that
 * order.
 */
#include "zorbin/shell/TrayKind.h"

#include "zorbin/shell/MouseMessages.h"

#include <utility>

TrayKind::TrayKind(QSystemTrayIcon* tray, Notify notify) : tray(tray), notify(std::move(notify)) {}

TrayKind::~TrayKind() = default;

void TrayKind::activated(QSystemTrayIcon::ActivationReason reason) {
    for (const uint32_t message : MouseMessages::forActivation(reason))
        notify(message);
}

// Nothing to update here; StatusNotifierTray overrides this to keep its menu entry's text current.
void TrayKind::tipChanged(const QString&) {}

QWidget* TrayKind::iconWindow() const {
    return nullptr;
}
