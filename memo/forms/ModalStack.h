#pragma once

#include <functional>

class QWidget;

namespace forms {

class Form;

// The message boxes, input boxes and modal forms open at this moment, the
// innermost last. A close from outside while some are open answers them as
// their cancel would (Non, Annuler, the form unloaded), the innermost first:
// the code that opened one goes on with that answer and gets back to an event
// loop before the next one is answered, as when a person cancels them one by
// one. Once none is left, the form that was closed unloads.
class ModalStack {
public:
    // Held by a box or a modal form from its opening until its call returns.
    class Entry {
    public:
        // `cancel` answers the box as its cancel would and ends its loop.
        Entry(QWidget* box, std::function<void()> cancel);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        QWidget* box() const { return window; }
        void cancel() const { cancelAction(); }

    private:
        QWidget* window;
        std::function<void()> cancelAction;
    };

    static int depth();
    // The box or modal form opened last and still open, or nothing.
    static QWidget* innermost();
    // A close from outside is answering the open boxes: one opened meanwhile
    // gets its cancel answer at once, without being shown.
    static bool Cancelling();
    // Answers every open box and modal form, then closes `form` as from
    // outside unless it has ended meanwhile. Asked again while it works, it
    // answers the innermost box again, in case that one is still waiting.
    static void closeOnceAnswered(Form* form);
};

} // namespace forms
