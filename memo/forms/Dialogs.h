#pragma once

#include <QString>

namespace forms {

class DialogResponder;

enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};

enum MsgBoxResult : int {
    vbOK = 1,
    vbCancel = 2,
    vbAbort = 3,
    vbRetry = 4,
    vbIgnore = 5,
    vbYes = 6,
    vbNo = 7,
};

// A modal message box; returns the button pressed. The title defaults to the
// program's name. Button texts are French whatever the system's language.
// Closing the program from outside answers it as its cancel would: Annuler
// where there is one, Non for a question, OK for a message.
int MsgBox(const QString& prompt, int buttons = vbOKOnly, const QString& title = {});

// A modal box asking for one line of text; returns it, or the empty text when
// the user chooses Annuler or the program is closed from outside.
QString InputBox(const QString& prompt, const QString& title = {}, const QString& defaultText = {});

// Where the message boxes, input boxes and modal forms go: the real dialogs,
// or a responder that answers in their place.
class Dialogs {
public:
    static void setResponder(DialogResponder* responder);
    static DialogResponder* responder();
};

} // namespace forms
