#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>

struct NotifyIconRecord;
class TrayKind;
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

    // Takes over what the record's flags name: tip, icon, callback message.
    void apply(const NotifyIconRecord& record);
    void show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How the tray kinds tell the window of mouse activity.
    std::function<void(uint32_t)> notifier();
    void notify(uint32_t message) const;

    uint32_t window;
    uint32_t callbackMessage = 0;
    QSystemTrayIcon* tray;
    // What the tray the icon is in turns out to be, as far as the icon has
    // found out: an XEmbed tray once the icon's window has docked in one, a
    // tray that reports only activations otherwise.
    std::unique_ptr<TrayKind> kind;
};
