/*
 * Gives the command dialogs one look and makes their controls. Each factory creates a control with
 * the form as its Qt parent, so the form deletes it and the returned pointer must not be deleted
 * by the caller. A dialog dresses itself, makes its controls, and calls setTabOrder last, since
 * that needs them all to exist.
 */
#include "commands/DialogControls.h"

#include "forms/Twips.h"

using forms::Twips;

void DialogControls::dress(forms::Form& form) {
    form.setBackColor(fondGris);
    form.setForeColor(noir);
    // The main window's font: small enough for every caption to fit its box.
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    // The size is fractional, which the integer setPointSize could not take.
    font.setPointSizeF(7.5);
    form.setFont(font);
}

forms::Label* DialogControls::label(forms::Form& form, const char* name, const QString& caption,
                                    double left, double top, double width, double height) {
    auto* label = new forms::Label(&form);
    label->setObjectName(QString::fromLatin1(name));
    label->setCaption(caption);
    label->setBackColor(fondGris);
    label->setForeColor(noir);
    Twips::place(label, left, top, width, height);
    return label;
}

// Neither kind of box shows scroll bars, so a long text in a multi-line one has no bar to signal
// it.
forms::TextBox* DialogControls::textBox(forms::Form& form, const char* name, bool multiLine,
                                        double left, double top, double width, double height) {
    auto* box = new forms::TextBox(&form);
    box->setObjectName(QString::fromLatin1(name));
    box->setMultiLine(multiLine);
    box->setScrollBars(forms::TextBox::vbSBNone);
    box->setBackColor(blanc);
    box->setForeColor(noir);
    Twips::place(box, left, top, width, height);
    return box;
}

forms::ListBox* DialogControls::listBox(forms::Form& form, const char* name, double left,
                                        double top, double width, double height) {
    auto* list = new forms::ListBox(&form);
    list->setObjectName(QString::fromLatin1(name));
    list->setBackColor(blanc);
    list->setForeColor(noir);
    Twips::place(list, left, top, width, height);
    return list;
}

forms::CommandButton* DialogControls::button(forms::Form& form, const char* name,
                                             const QString& caption, double left, double top,
                                             double width, double height) {
    auto* button = new forms::CommandButton(&form);
    button->setObjectName(QString::fromLatin1(name));
    button->setCaption(caption);
    button->setBackColor(fondGris);
    // The caption's colour is set through the palette's button text role, where the other controls
    // use setForeColor.
    Twips::setColor(button, QPalette::ButtonText, noir);
    Twips::place(button, left, top, width, height);
    return button;
}

QString DialogControls::note() {
    return QStringLiteral(
        "Note : Vous pourrez ensuite modifier le contenu de ce mémo en le sélectionnant dans la "
        "liste des mémos, puis modifiez son contenu directement dans la case où il s'affiche. Il "
        "sera automatiquement sauvegardé.");
}

// Chains the controls pair by pair: for a, b, c it links a to b, then b to c. The order of the
// list is therefore the order of the Tab key.
void DialogControls::setTabOrder(std::initializer_list<QWidget*> controls) {
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        // The widget that takes the focus for a text box is its editor; given
        // the box itself, this Qt leaves the order as it was.
        QWidget* focused = control->focusProxy() ? control->focusProxy() : control;
        // The first control has no predecessor, so the first round only records it.
        if (previous)
            QWidget::setTabOrder(previous, focused);
        // Keeps the widget that really takes the focus, so the next link starts from a text box's
        // editor and not from the box.
        previous = focused;
    }
    // An empty list has no first element to dereference.
    if (controls.size() > 0)
        (*controls.begin())->setFocus();
}
