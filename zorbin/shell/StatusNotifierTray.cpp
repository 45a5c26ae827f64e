#include "zorbin/shell/StatusNotifierTray.h"

#include "zorbin/shell/MouseMessages.h"

#include <QAction>
#include <QMenu>
#include <utility>

namespace {

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

StatusNotifierTray::StatusNotifierTray(QSystemTrayIcon* tray, Notify notify)
    : TrayKind(tray, std::move(notify)), menu(std::make_unique<QMenu>()) {
    menuReturn.setSingleShot(true);
    menuReturn.setInterval(menuAbsence);
    connect(&menuReturn, &QTimer::timeout, this, [this] {
        if (menuEntry)
            menu->addAction(menuEntry);
    });
    menuEntry = menu->addAction(firstLine(tray->toolTip()));
    menuEntry->setEnabled(false);
    // Out of sight: a host that shows the menu itself on a right click (and
    // never calls ContextMenu) still asks for it, which tells of the click,
    // but finds nothing to show. Some show only a menu that has an entry.
    menuEntry->setVisible(false);
    connect(menu.get(), &QMenu::aboutToShow, this, &StatusNotifierTray::menuRequested);
    tray->setContextMenu(menu.get());
    // The item was announced without a menu: a new tip makes hosts read it again.
    tray->setToolTip(tray->toolTip());
}

StatusNotifierTray::~StatusNotifierTray() {
    menuReturn.stop();
    tray->setContextMenu(nullptr);
    // Qt lets the desktop's copy of an entry go when the entry leaves the
    // menu, not when the menu goes.
    menu->clear();
    menuEntry = nullptr;
}

void StatusNotifierTray::tipChanged(const QString& tip) {
    menuEntry->setText(firstLine(tip));
}

void StatusNotifierTray::menuRequested() {
    if (!menu->actions().contains(menuEntry))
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
