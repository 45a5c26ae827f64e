#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// One connection a later start made to the running program, over its socket
// descriptor: read a byte at a time as it comes, answered once, then hung up.
// Plain system calls, so that the program needs no network library for it.
class HeldConnection : public QObject {
    Q_OBJECT
public:
    // Takes `descriptor`, made non-blocking; isOpen() is false when that
    // fails, and the descriptor is closed.
    HeldConnection(int descriptor, QObject* parent);
    ~HeldConnection() override;
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // Appends what has come, a byte at a time, while `more` says so. False
    // once the other end has hung up or the connection failed.
    template <typename More> bool readWhile(QByteArray* received, More more);
    // Sends `text` as far as the system takes it at once, then hangs up.
    void answerAndClose(const QByteArray& text);
    // Hangs up at once; what has come unread is dropped.
    void abort();

signals:
    // Something has come, or the other end has hung up.
    void readable();

private:
    // One byte: 1, 0 when none has come yet, -1 at the end or on a failure.
    int readByte(char* byte);

    int descriptor = -1;
    QSocketNotifier* notifier = nullptr;
};

template <typename More> bool HeldConnection::readWhile(QByteArray* received, More more) {
    while (more()) {
        char byte;
        const int got = readByte(&byte);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        received->append(byte);
    }
    return true;
}
