#pragma once

#include "zorbin/shell/TrayKind.h"

#include <QPointer>

class QWidget;

// A tray that docks a window of the icon's own (XEmbed): presses, releases and
// double clicks reach that window apart, and are told as they come. The
// toolkit makes a new window each time a tray comes to take the icon.
class XEmbedTray : public TrayKind {
public:
    // Whether a window being shown is the one the toolkit made for this icon
    // in such a tray.
    static bool isIconWindow(QSystemTrayIcon* tray, QWidget* widget);

    XEmbedTray(QSystemTrayIcon* tray, Notify notify, QWidget* window);
    ~XEmbedTray() override;

    void activated(QSystemTrayIcon::ActivationReason reason) override;
    QWidget* iconWindow() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Goes with the tray that docked it; the activations the toolkit reports
    // then stand for the clicks again.
    QPointer<QWidget> window;
};
