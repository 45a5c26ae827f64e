#pragma once

#include "forms/DialogResponder.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace forms {

// A responder that answers from lists given in advance and keeps what was
// asked, in order. With no answer left, a message box gets its first button,
// an input box the empty text (Annuler), and a modal form is unloaded.
class RecordingResponder : public DialogResponder {
public:
    enum class Kind { MessageBox, InputBox, ModalForm };
    struct Request {
        Kind kind;
        QString prompt;
        int buttons = 0;
        QString title;
        QString defaultText;
        QString form; // object name of a modal form
    };

    RecordingResponder();
    ~RecordingResponder() override;

    QList<int> messageAnswers;
    QStringList inputAnswers;
    QList<std::function<void(Form&)>> formActions;
    QList<Request> requests;

    QList<Request> messageBoxes() const;

    int messageBox(const QString& prompt, int buttons, const QString& title) override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    void modalForm(Form& form) override;

private:
    DialogResponder* previous;
};

} // namespace forms
