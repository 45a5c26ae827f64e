#include "zorbin/shell/XEmbedTray.h"

#include "zorbin/shell/MouseMessages.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace {

// Hears the answer to the question that isIconWindow asks, and keeps it from
// going further.
class AnswerCatcher : public QObject {
public:
    bool answered = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        answered = true;
        return true;
    }
};

} // namespace

bool XEmbedTray::isIconWindow(QSystemTrayIcon* tray, QWidget* widget) {
    // The toolkit gives the window it makes for an icon on an XEmbed tray this
    // name; which icon it stands for it tells only by passing its wheel events
    // on to that icon. It is asked straight, past the application's rules for
    // wheel events, which drop them while a popup is open.
    if (!widget->isWindow() || widget->objectName() != u"QSystemTrayIconSys")
        return false;
    QWheelEvent question(QPointF(), QPointF(), QPoint(), QPoint(), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    AnswerCatcher catcher;
    tray->installEventFilter(&catcher);
    static_cast<QObject*>(widget)->event(&question);
    tray->removeEventFilter(&catcher);
    return catcher.answered;
}

XEmbedTray::XEmbedTray(QSystemTrayIcon* tray, Notify notify, QWidget* window)
    : TrayKind(tray, std::move(notify)), window(window) {
    window->installEventFilter(this);
}

XEmbedTray::~XEmbedTray() {
    if (window)
        window->removeEventFilter(this);
}

void XEmbedTray::activated(QSystemTrayIcon::ActivationReason reason) {
    // The icon's window has told of the press already, and will of the release.
    if (window)
        return;
    TrayKind::activated(reason);
}

QWidget* XEmbedTray::iconWindow() const {
    return window;
}

bool XEmbedTray::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched == window)
            notify(MouseMessages::forButtonEvent(event->type(),
                                                 static_cast<QMouseEvent*>(event)->button()));
        break;
    default:
        break;
    }
    return TrayKind::eventFilter(watched, event);
}
