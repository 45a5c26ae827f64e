#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>

struct NotifyIconRecord;
class QWidget;

// One icon in the notification area, on behalf of one window, which hears of
// mouse activity on it.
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
    void activated(QSystemTrayIcon::ActivationReason reason);
    void notify(uint32_t message) const;

    uint32_t window;
    uint32_t callbackMessage = 0;
    QSystemTrayIcon* tray;
    // The icon's own window in an XEmbed tray, where presses and releases can
    // be told apart; null where the tray only reports activations.
    QPointer<QWidget> trayWindow;
};
