/*
 * Wraps a connected socket in an object of the event loop: a notifier signals that there is
 * something to read, and the reads and the answer never wait. A negative descriptor marks the
 * closed state, which the methods test first, so calls after the hang-up do nothing.
 */
#include "app/HeldConnection.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

HeldConnection::HeldConnection(int socket, QObject* parent) : QObject(parent) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(socket);
        return;
    }
    descriptor = socket;
    notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HeldConnection::readable);
}

HeldConnection::~HeldConnection() {
    abort();
}

int HeldConnection::readByte(char* byte) {
    if (descriptor < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::recv(descriptor, byte, 1, MSG_DONTWAIT);
        if (got == 1)
            return 1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // An orderly end, where recv gives 0, comes here as well as real errors.
        return -1;
    }
}

void HeldConnection::answerAndClose(const QByteArray& text) {
    if (descriptor < 0)
        return;
    // A few bytes, which the socket's buffer always has room for; an end that
    // has gone meanwhile is no failure of the program's.
    qsizetype sent = 0;
    while (sent < text.size()) {
        const ssize_t done = ::send(descriptor, text.constData() + sent, size_t(text.size() - sent),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        // Covers a full buffer too: the rest of the text is dropped rather than waited for.
        if (done <= 0)
            break;
        sent += done;
    }
    abort();
}

void HeldConnection::abort() {
    if (descriptor < 0)
        return;
    // The notifier goes before its descriptor is closed, since the system may give the same number
    // to another file at once.
    delete notifier;
    notifier = nullptr;
    ::close(descriptor);
    descriptor = -1;
}
