#include "forms/ModalStack.h"

#include "forms/Form.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace forms {

namespace {

struct State {
    std::vector<const ModalStack::Entry*> open;
    QPointer<Form> closing;
    QMetaObject::Connection closingEnded;
    bool cancelling = false;
    bool stepQueued = false;
};

State& state() {
    static State current;
    return current;
}

void stopCancelling() {
    State& s = state();
    s.cancelling = false;
    s.closing = nullptr;
    QObject::disconnect(s.closingEnded);
}

void answerNext() {
    State& s = state();
    if (!s.cancelling)
        return;
    if (!s.open.empty()) {
        s.open.back()->cancel();
        return;
    }
    QPointer<Form> form = s.closing;
    stopCancelling();
    if (form && form->Loaded())
        form->closeFromOutside();
}

void queueNext() {
    State& s = state();
    if (s.stepQueued || !QCoreApplication::instance())
        return;
    s.stepQueued = true;
    // Delivered once the code that got the last answer is back in a loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            state().stepQueued = false;
            answerNext();
        },
        Qt::QueuedConnection);
}

} // namespace

ModalStack::Entry::Entry(QWidget* box, std::function<void()> cancel)
    : window(box), cancelAction(std::move(cancel)) {
    state().open.push_back(this);
}

ModalStack::Entry::~Entry() {
    State& s = state();
    s.open.erase(std::remove(s.open.begin(), s.open.end(), this), s.open.end());
    if (!s.cancelling)
        return;
    // A form closed while it was itself waiting in a box ends with its own
    // unload: nothing it opens afterwards is part of that close.
    if (!s.closing || !s.closing->Loaded()) {
        stopCancelling();
        return;
    }
    queueNext();
}

int ModalStack::depth() {
    return int(state().open.size());
}

QWidget* ModalStack::innermost() {
    return state().open.empty() ? nullptr : state().open.back()->box();
}

bool ModalStack::Cancelling() {
    return state().cancelling;
}

void ModalStack::closeOnceAnswered(Form* form) {
    State& s = state();
    if (s.closing != form) {
        QObject::disconnect(s.closingEnded);
        // However the form ends (its own unload may be what the boxes held up),
        // its close is over then.
        s.closingEnded = QObject::connect(form, &Form::unloaded, form, [] { stopCancelling(); });
    }
    s.closing = form;
    s.cancelling = true;
    answerNext();
}

} // namespace forms
