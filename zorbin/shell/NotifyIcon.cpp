#include "NotifyIcon.h"

#include "MouseMessages.h"
#include "NotifyIconData.h"
#include "NotifyIconRecord.h"
#include "com/PictureHandles.h"

#include <QApplication>
#include <QMouseEvent>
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

} // namespace

NotifyIcon::NotifyIcon(uint32_t window, QObject* parent)
    : QObject(parent), window(window), tray(new QSystemTrayIcon(blankIcon(), this)) {
    connect(tray, &QSystemTrayIcon::activated, this, &NotifyIcon::activated);
}

NotifyIcon::~NotifyIcon() {
    tray->hide();
}

void NotifyIcon::apply(const NotifyIconRecord& record) {
    if (record.flags & NIF_MESSAGE)
        callbackMessage = record.callbackMessage;
    if (record.flags & NIF_ICON) {
        const QIcon icon = com::PictureHandles::icon(record.iconHandle);
        tray->setIcon(icon.isNull() ? blankIcon() : icon);
    }
    if (record.flags & NIF_TIP)
        tray->setToolTip(record.tip);
}

void NotifyIcon::show() {
    // An XEmbed tray makes the icon's window while showing it: the one new top
    // level is it.
    const QWidgetList before = QApplication::topLevelWidgets();
    tray->show();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!before.contains(widget)) {
            trayWindow = widget;
            widget->installEventFilter(this);
            break;
        }
    }
}

bool NotifyIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == trayWindow) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            notify(MouseMessages::forButtonEvent(event->type(),
                                                 static_cast<QMouseEvent*>(event)->button()));
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void NotifyIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    // The icon's window has told of the press already, and will of the release.
    if (trayWindow)
        return;
    for (const uint32_t message : MouseMessages::forActivation(reason))
        notify(message);
}

void NotifyIcon::notify(uint32_t message) const {
    MouseMessages::post(window, callbackMessage, message);
}
