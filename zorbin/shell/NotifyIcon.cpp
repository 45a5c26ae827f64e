#include "zorbin/shell/NotifyIcon.h"

#include "com/PictureHandles.h"
#include "zorbin/shell/MouseMessages.h"
#include "zorbin/shell/NotifyIconData.h"
#include "zorbin/shell/NotifyIconRecord.h"
#include "zorbin/shell/StatusNotifierTray.h"
#include "zorbin/shell/TrayKind.h"
#include "zorbin/shell/XEmbedTray.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>

namespace {

// An icon record without a picture still takes its place in the tray, empty,
// and still hears of clicks; a tray given no icon at all would show nothing.
QIcon blankIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

// The program's own icon, installed in the icon theme under the name of its
// desktop entry, is given by that name: a host draws it from the theme, sharp
// at whatever size it shows it, and reads the pixels of the theme's drawing.
// Without it installed, the pixels the icon was given.
QIcon themed(const QIcon& icon) {
    const QString name = QGuiApplication::desktopFileName();
    if (icon.isNull() || name.isEmpty() || !QIcon::hasThemeIcon(name))
        return icon;
    return QIcon::fromTheme(name, icon);
}

} // namespace

NotifyIcon::NotifyIcon(uint32_t window, QObject* parent)
    : QObject(parent), window(window), tray(new QSystemTrayIcon(blankIcon(), this)),
      kind(std::make_unique<TrayKind>(tray, notifier())) {
    connect(tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (kind)
                    kind->activated(reason);
            });
    // Qt makes the window that an XEmbed tray docks whenever a tray is there
    // to take it: when the icon is shown, and again each time a tray comes (a
    // panel started late, restarted, or back from a crash). So the icon looks
    // at every window being shown for its own.
    QCoreApplication::instance()->installEventFilter(this);
}

NotifyIcon::~NotifyIcon() {
    tray->hide();
    kind.reset();
}

void NotifyIcon::apply(const NotifyIconRecord& record) {
    if (record.flags & NIF_MESSAGE)
        callbackMessage = record.callbackMessage;
    if (record.flags & NIF_ICON) {
        const QIcon icon = com::PictureHandles::icon(record.iconHandle);
        tray->setIcon(icon.isNull() ? blankIcon() : themed(icon));
    }
    if (record.flags & NIF_TIP) {
        tray->setToolTip(record.tip);
        kind->tipChanged(record.tip);
    }
}

void NotifyIcon::show() {
    // An XEmbed tray that is there makes the icon's window at once, which the
    // filter adopts.
    tray->show();
    // No window of its own: a StatusNotifierItem, or an icon waiting for an
    // XEmbed tray to come, which gives the menu up when its window does.
    if (!kind->iconWindow())
        kind = std::make_unique<StatusNotifierTray>(tray, notifier());
}

bool NotifyIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != kind->iconWindow() && XEmbedTray::isIconWindow(tray, widget))
            kind = std::make_unique<XEmbedTray>(tray, notifier(), widget);
    }
    return QObject::eventFilter(watched, event);
}

std::function<void(uint32_t)> NotifyIcon::notifier() {
    return [this](uint32_t message) { notify(message); };
}

void NotifyIcon::notify(uint32_t message) const {
    MouseMessages::post(window, callbackMessage, message);
}
