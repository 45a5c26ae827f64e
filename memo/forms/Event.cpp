/*
 * Runs an event's handlers in turn and, for events from the window system, turns their exceptions
 * into a message box.
 */
#include "forms/Event.h"

#include "forms/Dialogs.h"
#include "runtime/App.h"
#include "runtime/Error.h"

namespace forms {

void Event::raise() const {
    // A handler may connect further handlers; run those connected so far.
    const std::vector<Handler> current = handlers;
    // A handler that throws ends the loop: those connected after it do not run.
    for (const Handler& handler : current)
        handler();
}

void Event::raiseFromUser() const {
    try {
        raise();
    } catch (const vb::Error& error) {
        reportUnhandled(error.source(), error.description());
    } catch (const std::exception& error) {
        // Standard exceptions carry no source, so the program's name takes its place.
        reportUnhandled(vb::App::EXEName(), QString::fromLocal8Bit(error.what()));
    }
}

void Event::reportUnhandled(const QString& source, const QString& description) {
    MsgBox(source + QStringLiteral(" : ") + description, vbCritical, vb::App::EXEName());
}

} // namespace forms
