/*
 * Paints a group box as an etched frame and lends its caption, as accessible name, to the list
 * boxes and text boxes placed directly in it. A child is named once Qt reports it polished, and
 * named again when the caption changes. The colour setters write to the palette, from which
 * paintEvent takes its colours.
 */
#include "forms/Frame.h"

#include "forms/AccessibleName.h"
#include "forms/ListBox.h"
#include "forms/TextBox.h"
#include "forms/Twips.h"

#include <QChildEvent>

#include <QPainter>

namespace forms {

Frame::Frame(QWidget* parent) : QGroupBox(parent) {}

void Frame::setCaption(const QString& caption) {
    // Must be read before setTitle: nameControl knows a lent name only by its being equal to the
    // old caption.
    const QString previous = title();
    setTitle(caption);
    for (QObject* child : children())
        nameControl(child, previous);
}

void Frame::childEvent(QChildEvent* event) {
    QGroupBox::childEvent(event);
    // Polished once it is whole, before it is first shown.
    if (event->type() == QEvent::ChildPolished)
        nameControl(event->child(), QString());
}

void Frame::nameControl(QObject* child, const QString& previous) {
    auto* control = qobject_cast<QWidget*>(child);
    if (!control || !(qobject_cast<ListBox*>(child) || qobject_cast<TextBox*>(child)))
        return;
    // A name given otherwise stays.
    if (!control->accessibleName().isEmpty() && control->accessibleName() != previous)
        return;
    AccessibleName::set(control, title());
}

void Frame::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Window, color);
    setAutoFillBackground(true);
}

void Frame::setForeColor(quint32 color) {
    Twips::setColor(this, QPalette::WindowText, color);
}

void Frame::paintEvent(QPaintEvent*) {
    // An etched border with the caption standing on its top line.
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // With a font height of 16 the border starts at y = 8, level with the middle of the caption.
    // The right and bottom edges give up a pixel for the light rectangle, which lies one pixel
    // right of and below the dark one.
    const QRect border = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(border.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(border.adjusted(1, 1, 0, 0));
    if (title().isEmpty())
        return;
    const QRect caption(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    // Comes after the border, so that it blanks the part of the top line behind the caption.
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}

} // namespace forms
