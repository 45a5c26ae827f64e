/*
 * Carries a signal from its handler to the event loop through a socket pair: the handler writes to
 * the first end, the notifier watches the second. The pair is global because a handler receives no
 * object, so only one SignalCloser may exist at a time.
 */
#include "app/SignalCloser.h"

#include "forms/Form.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};
const int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int) {
    // The write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = saved;
}

} // namespace

SignalCloser::SignalCloser(forms::Form* window, QObject* parent) : QObject(parent), window(window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    // A burst of signals must never block the handler.
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalCloser::signalArrived);
    // Installed last, once the pair and its reader are ready. If the pair could not be made, the
    // signals keep their earlier handling.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
}

SignalCloser::~SignalCloser() {
    // The default handling returns before the sockets close, so that no handler writes to a closed
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier;
    for (int& socket : signalSockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

void SignalCloser::signalArrived() {
    char bytes[64];
    // Empties the socket, so that several signals that came together cause one close.
    while (::read(signalSockets[1], bytes, sizeof bytes) > 0) {
    }
    window->closeFromOutside();
}
