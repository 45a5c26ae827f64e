#include "NotifyIcon.h"

#include "MouseMessages.h"
#include "NotifyIconData.h"
#include "NotifyIconRecord.h"
#include "com/PictureHandles.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QWheelEvent>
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
    // Qt makes the window that an XEmbed tray docks whenever a tray is there
    // to take it: when the icon is shown, and again each time a tray comes (a
    // panel started late, restarted, or back from a crash). So the icon looks
    // at every window being shown for its own, and at what reaches that one.
    QCoreApplication::instance()->installEventFilter(this);
}

NotifyIcon::~NotifyIcon() {
    tray->hide();
    dropMenu();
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
        if (menuEntry)
            menuEntry->setText(firstLine(record.tip));
    }
}

void NotifyIcon::show() {
    // An XEmbed tray that is there makes the icon's window at once, which the
    // filter adopts.
    tray->show();
    // No window of its own: a StatusNotifierItem, or an icon waiting for an
    // XEmbed tray to come, which gives the menu up when its window does.
    if (!trayWindow)
        exportMenu();
}

void NotifyIcon::exportMenu() {
    menu = std::make_unique<QMenu>();
    menuEntry = menu->addAction(firstLine(tray->toolTip()));
    menuEntry->setEnabled(false);
    // Out of sight: a host that shows the menu itself on a right click (and
    // never calls ContextMenu) still asks for it, which tells of the click,
    // but finds nothing to show. Some show only a menu that has an entry.
    menuEntry->setVisible(false);
    connect(menu.get(), &QMenu::aboutToShow, this, &NotifyIcon::menuRequested);
    tray->setContextMenu(menu.get());
    // The item was announced without a menu: a new tip makes hosts read it again.
    tray->setToolTip(tray->toolTip());
}

void NotifyIcon::dropMenu() {
    // An XEmbed tray must not get a menu: it would show it on the right press.
    if (!menu)
        return;
    menuReturn.stop();
    tray->setContextMenu(nullptr);
    // Qt lets the desktop's copy of an entry go when the entry leaves the
    // menu, not when the menu goes.
    menu->clear();
    menuEntry = nullptr;
    menu.reset();
}

bool NotifyIcon::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched == trayWindow)
            notify(MouseMessages::forButtonEvent(event->type(),
                                                 static_cast<QMouseEvent*>(event)->button()));
        break;
    case QEvent::Show:
        if (watched->isWidgetType())
            adoptIfOwn(static_cast<QWidget*>(watched));
        break;
    case QEvent::Wheel:
        // The answer to adoptIfOwn's question goes no further.
        if (asking && watched == tray) {
            answered = true;
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void NotifyIcon::adoptIfOwn(QWidget* widget) {
    // Qt gives the window it makes for an icon on an XEmbed tray this name;
    // which icon it stands for it tells only by passing its wheel events on to
    // that icon. It is asked straight, past the application's rules for wheel
    // events, which drop them while a popup is open.
    if (widget == trayWindow || !widget->isWindow() ||
        widget->objectName() != u"QSystemTrayIconSys")
        return;
    QWheelEvent question(QPointF(), QPointF(), QPoint(), QPoint(), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    asking = true;
    answered = false;
    static_cast<QObject*>(widget)->event(&question);
    asking = false;
    if (!answered)
        return;
    trayWindow = widget;
    dropMenu();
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
        if (!menu)
            return;
        menu->removeAction(menuEntry);
        menuReturn.start();
    });
}

void NotifyIcon::notify(uint32_t message) const {
    MouseMessages::post(window, callbackMessage, message);
}
