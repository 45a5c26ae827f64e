/*
 * A plain-text label whose data binding writes into it through setText, and whose caption can be
 * handed to another control as its accessible name.
 */
#include "forms/Label.h"

#include "forms/AccessibleName.h"
#include "forms/Twips.h"

namespace forms {

void Label::nameControl(QWidget* control) const {
    AccessibleName::set(control, text());
}

Label::Label(QWidget* parent)
    : QLabel(parent),
      binding(new DataBinding([this](const QString& text) { setText(text); }, this)) {
    // Markup in a caption or in bound text is shown as typed, not rendered.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QLabel::setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::setAlignment(int value) {
    // A value other than 1 or 2 aligns left, yet Alignment() returns it as it was given.
    alignmentValue = value;
    const Qt::Alignment horizontal = value == vbRightJustify ? Qt::AlignRight
                                     : value == vbCenter     ? Qt::AlignHCenter
                                                             : Qt::AlignLeft;
    QLabel::setAlignment(horizontal | Qt::AlignTop);
}

void Label::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Window, color);
    setAutoFillBackground(true);
}

void Label::setForeColor(quint32 color) {
    Twips::setColor(this, QPalette::WindowText, color);
}

} // namespace forms
