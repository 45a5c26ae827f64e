#pragma once

#include <QObject>

class QSocketNotifier;

namespace forms {
class Form;
}

// Turns SIGTERM, SIGINT and SIGHUP into a close of the window on the user
// interface thread, as when the window is closed from outside: boxes and
// dialogs open at that moment get their cancel answer, then the window
// unloads. A further signal answers whatever box is still waiting. The handler
// itself only writes one byte to a socket pair.
class SignalCloser : public QObject {
    Q_OBJECT
public:
    explicit SignalCloser(forms::Form* window, QObject* parent = nullptr);
    ~SignalCloser() override;

private:
    void signalArrived();

    forms::Form* window;
    QSocketNotifier* notifier = nullptr;
};
