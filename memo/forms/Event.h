#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace forms {

// An event of a control or form. Handlers run synchronously, in the order they
// were connected. raise() lets a handler's error go to whoever raised the
// event (program code setting a property); raiseFromUser() is for events that
// come from the window system, where nobody above could catch it: the error is
// shown in the error box instead.
class Event {
public:
    using Handler = std::function<void()>;

    void connect(Handler handler) { handlers.push_back(std::move(handler)); }
    void raise() const;
    void raiseFromUser() const;

    // Shows an error that reached the window system's side in the error box.
    static void reportUnhandled(const QString& source, const QString& description);

private:
    std::vector<Handler> handlers;
};

} // namespace forms
