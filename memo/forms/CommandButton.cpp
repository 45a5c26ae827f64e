/*
 * Turns a Qt tool button into a form's button: each Qt click, whether it comes from the mouse,
 * from Enter or from a call to click(), runs the handlers of Click, and their errors are shown
 * instead of thrown.
 */
#include "forms/CommandButton.h"

#include "forms/Twips.h"

#include <QKeyEvent>

namespace forms {

CommandButton::CommandButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, this, [this] { Click.raiseFromUser(); });
}

void CommandButton::setStyle(int value) {
    style = value;
    setToolButtonStyle(value == vbButtonGraphical ? Qt::ToolButtonTextUnderIcon
                                                  : Qt::ToolButtonTextOnly);
}

void CommandButton::setPicture(const QPixmap& picture) {
    setIcon(QIcon(picture));
    // A null picture clears the icon but leaves the icon size as it was.
    if (!picture.isNull())
        setIconSize(picture.deviceIndependentSize().toSize());
}

void CommandButton::setTag(const QString& value) {
    tag = value;
    setAccessibleDescription(value);
}

void CommandButton::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Button, color);
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
    // Enter on a focused button presses that button, whatever the default.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A held key presses once: its repeats end here and do not reach the form.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace forms
