#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// Turns SIGTERM, SIGINT and SIGHUP into a close of the window on the user
// interface thread, as when the window is closed from outside. The handler
// itself only writes one byte to a socket pair.
class SignalCloser : public QObject {
    Q_OBJECT
public:
    explicit SignalCloser(QWidget* window, QObject* parent = nullptr);
    ~SignalCloser() override;

private:
    void signalArrived();

    QWidget* window;
    QSocketNotifier* notifier = nullptr;
};
