/*
 * Answers dialogs without showing them and notes each request in order. Answers queued by the test
 * are used first to last, then a default. The responder found at construction comes back at
 * destruction, so nested ones must end in reverse order.
 */
#include "support/RecordingResponder.h"

#include "forms/Dialogs.h"
#include "forms/Form.h"

namespace forms {

RecordingResponder::RecordingResponder() : previous(Dialogs::responder()) {
    Dialogs::setResponder(this);
}

RecordingResponder::~RecordingResponder() {
    Dialogs::setResponder(previous);
}

QList<RecordingResponder::Request> RecordingResponder::messageBoxes() const {
    QList<Request> boxes;
    for (const Request& request : requests) {
        if (request.kind == Kind::MessageBox)
            boxes.append(request);
    }
    return boxes;
}

int RecordingResponder::messageBox(const QString& prompt, int buttons, const QString& title) {
    requests.append({Kind::MessageBox, prompt, buttons, title, {}, {}});
    if (!messageAnswers.isEmpty())
        return messageAnswers.takeFirst();
    // The low three bits choose the set of buttons, the rest being icons and options: vbYesNo with
    // vbQuestion is 4 + 32 = 36, and 36 & 7 gives 4.
    switch (buttons & 7) {
    case vbAbortRetryIgnore:
        return vbAbort;
    case vbYesNoCancel:
    case vbYesNo:
        return vbYes;
    case vbRetryCancel:
        return vbRetry;
    default:
        return vbOK;
    }
}

QString RecordingResponder::inputBox(const QString& prompt, const QString& title,
                                     const QString& defaultText) {
    requests.append({Kind::InputBox, prompt, 0, title, defaultText, {}});
    return inputAnswers.isEmpty() ? QString() : inputAnswers.takeFirst();
}

void RecordingResponder::modalForm(Form& form) {
    // Noted before the action runs, so that dialogs opened by the action come after it in the
    // list.
    requests.append({Kind::ModalForm, {}, 0, form.windowTitle(), {}, form.objectName()});
    if (!formActions.isEmpty())
        formActions.takeFirst()(form);
    else
        form.unload();
}

} // namespace forms
