#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <memory>

struct NotifyIconRecord;
class QAction;
class QMenu;
class QWidget;

// One icon in the notification area, on behalf of one window, which hears of
// mouse activity on it. The icon outlives the notification area: when a panel
// goes and another comes (a crash, a restart, a panel started after the
// program), the icon comes back in it with its picture, tip and callback.
class NotifyIcon : public QObject {
    Q_OBJECT
public:
    NotifyIcon(uint32_t window, QObject* parent);
    ~NotifyIcon() override;

    // How long a host that showed the icon's menu goes without one, so that it
    // takes the menu down.
    static constexpr int menuAbsence = 200;

    // Takes over what the record's flags name: tip, icon, callback message.
    void apply(const NotifyIconRecord& record);
    void show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptIfOwn(QWidget* widget);
    void exportMenu();
    void dropMenu();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void menuRequested();
    void notify(uint32_t message) const;

    uint32_t window;
    uint32_t callbackMessage = 0;
    QSystemTrayIcon* tray;
    // The icon's own window in an XEmbed tray, where presses and releases can
    // be told apart; null where the tray only reports activations, and while
    // there is no tray. Qt makes a new one each time a tray comes.
    QPointer<QWidget> trayWindow;
    // Set while asking a tray window whose it is.
    bool asking = false;
    bool answered = false;
    // On a StatusNotifierItem tray, a host may never call ContextMenu: some
    // tell of a right click only by showing the menu the item exports. So the
    // icon exports one with a single hidden entry (its tip): a host that shows
    // only a menu with an entry still opens it, the others find nothing to
    // show. The icon hears of the right click when a host asks for the menu,
    // and takes the entry out at once so that a host that opened it takes it
    // down, until the next right click.
    std::unique_ptr<QMenu> menu;
    QAction* menuEntry = nullptr;
    QTimer menuReturn;
};
