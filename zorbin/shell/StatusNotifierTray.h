#pragma once

#include "zorbin/shell/TrayKind.h"

#include <QTimer>
#include <memory>

class QAction;
class QMenu;

// A tray that reports activations only (a StatusNotifierItem host, or none yet
// while the icon waits for an XEmbed tray to come). A host may never call the
// item's ContextMenu: some tell of a right click only by showing the menu the
// item exports. So the icon exports one with a single hidden entry (its tip):
// a host that shows only a menu with an entry still opens it, the others find
// nothing to show. The icon hears of the right click when a host asks for the
// menu, and takes the entry out at once so that a host that opened it takes
// it down, until the next right click.
class StatusNotifierTray : public TrayKind {
public:
    // How long a host that showed the icon's menu goes without one, so that it
    // takes the menu down.
    static constexpr int menuAbsence = 200;

    StatusNotifierTray(QSystemTrayIcon* tray, Notify notify);
    // The menu goes with it: an XEmbed tray must not get one, as it would show
    // it on the right press.
    ~StatusNotifierTray() override;

    void tipChanged(const QString& tip) override;

private:
    void menuRequested();

    std::unique_ptr<QMenu> menu;
    QAction* menuEntry = nullptr;
    QTimer menuReturn;
};
