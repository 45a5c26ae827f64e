#pragma once

#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"

// What the command dialogs share: their colours, the main window's small font
// and the way their labels, boxes, lists and buttons are made. Positions and
// sizes are in twips.
class DialogControls {
public:
    static constexpr quint32 fondGris = 0x00D8E9EC;
    static constexpr quint32 noir = 0x00000000;
    static constexpr quint32 blanc = 0x00FFFFFF;

    // The dialog's background and font.
    static void dress(forms::Form& form);

    static forms::Label* label(forms::Form& form, const char* name, const QString& caption,
                               double left, double top, double width, double height);
    static forms::TextBox* textBox(forms::Form& form, const char* name, bool multiLine, double left,
                                   double top, double width, double height);
    static forms::ListBox* listBox(forms::Form& form, const char* name, double left, double top,
                                   double width, double height);
    static forms::CommandButton* button(forms::Form& form, const char* name, const QString& caption,
                                        double left, double top, double width, double height);

    // The note of the two add dialogs on how a memo's content is edited later.
    static QString note();

    // The focus moves through the controls in this order; the first one has
    // it when the dialog opens.
    static void setTabOrder(std::initializer_list<QWidget*> controls);
};
