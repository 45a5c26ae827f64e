#include "NotifyIcon.h"

#include "MouseMessages.h"
#include "NotifyIconData.h"
#include "NotifyIconRecord.h"
#include "com/PictureHandles.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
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

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

NotifyIcon::NotifyIcon(uint32_t window, QObject* parent)
    : QObject(parent), window(window), tray(new QSystemTrayIcon(blankIcon(), this)) {
    connect(tray, &QSystemTrayIcon::activated, this, &NotifyIcon::activated);
    menuReturn.setSingleShot(true);
    menuReturn.setInterval(menuAbsence);
    connect(&menuReturn, &QTimer::timeout, this, [this] {
        if (menu && menuEntry)
            menu->addAction(menuEntry);
    });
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
    if (record.flags & NIF_TIP) {
        tray->setToolTip(record.tip);
        if (menuEntry)
            menuEntry->setText(firstLine(record.tip));
    }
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
            return;
        }
    }
    // No window of its own: a StatusNotifierItem. (An XEmbed tray must not
    // get a menu: it would show it on the right press.)
    menu = std::make_unique<QMenu>();
    menuEntry = menu->addAction(firstLine(tray->toolTip()));
    menuEntry->setEnabled(false);
    connect(menu.get(), &QMenu::aboutToShow, this, &NotifyIcon::menuRequested);
    tray->setContextMenu(menu.get());
    // The item was announced without a menu: a new tip makes hosts read it again.
    tray->setToolTip(tray->toolTip());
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

void NotifyIcon::menuRequested() {
    if (!menuEntry || !menu->actions().contains(menuEntry))
        return;
    for (const uint32_t message : MouseMessages::forActivation(QSystemTrayIcon::Context))
        notify(message);
    // Out once this request is answered; the host's copy then has no entry
    // left and goes.
    QTimer::singleShot(0, this, [this] {
        menu->removeAction(menuEntry);
        menuReturn.start();
    });
}

void NotifyIcon::notify(uint32_t message) const {
    MouseMessages::post(window, callbackMessage, message);
}
