#pragma once

#include <QString>

namespace forms {

class Form;

// Stands in for the person in front of the screen: answers message boxes and
// input boxes, and acts on modal forms, instead of the real dialogs. While the
// program is being closed from outside, boxes get their cancel answer without
// being put to it.
class DialogResponder {
public:
    virtual ~DialogResponder() = default;

    // The button pressed (vbOK, vbYes, ...).
    virtual int messageBox(const QString& prompt, int buttons, const QString& title) = 0;
    // The text typed, or the empty text for Annuler.
    virtual QString inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // Called once a modal form is shown, from inside its modal loop; whatever
    // unloads the form (clicking its buttons, unload()) ends the modal Show.
    virtual void modalForm(Form& form) = 0;
};

} // namespace forms
