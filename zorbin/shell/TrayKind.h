#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>

class QString;
class QWidget;

// How the notification area that an icon is in tells of mouse activity on it.
// This one is the icon's until it knows its tray: a tray that reports only
// activations, each standing for a whole press and release. The kinds of tray
// that need more of the icon take its place as the icon finds them out.
class TrayKind : public QObject {
public:
    // Passes one mouse message on to the icon's window.
    using Notify = std::function<void(uint32_t message)>;

    TrayKind(QSystemTrayIcon* tray, Notify notify);
    ~TrayKind() override;
    TrayKind(const TrayKind&) = delete;
    TrayKind& operator=(const TrayKind&) = delete;

    // The tray has reported an activation of the icon.
    virtual void activated(QSystemTrayIcon::ActivationReason reason);
    // The icon has a new tip.
    virtual void tipChanged(const QString& tip);
    // The icon's own window in the tray, where presses and releases can be
    // told apart; none where the tray reports only activations.
    virtual QWidget* iconWindow() const;

protected:
    QSystemTrayIcon* const tray;
    const Notify notify;
};
