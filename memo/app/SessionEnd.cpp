#include "app/SessionEnd.h"

#include "forms/Form.h"
#include "forms/WindowSystem.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <cstdlib>

namespace {

// The window that the exit hook unloads, while a SessionEnd watches it.
forms::Form* windowAtExit = nullptr;

} // namespace

SessionEnd::SessionEnd(forms::Form* window, QObject* parent) : QObject(parent), window(window) {
    QCoreApplication::instance()->installEventFilter(this);
    windowAtExit = window;
    static const bool registered = std::atexit(&SessionEnd::atExit) == 0;
    (void)registered;
}

SessionEnd::~SessionEnd() {
    if (windowAtExit == window)
        windowAtExit = nullptr;
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && window &&
        window->Loaded()) {
        // The window's own unload ends the program once it has run.
        window->closeFromOutside();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void SessionEnd::atExit() {
    forms::Form* window = std::exchange(windowAtExit, nullptr);
    if (!window || !window->Loaded() || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    // Inside exit(): no window may be shown or hidden, no box opened and no
    // event loop run, which would reach the broken connection and exit again.
    forms::WindowSystem::setGone(true);
    try {
        window->unload();
    } catch (...) {
        // Nobody is left to tell; the process ends anyway.
    }
}
