/*
 * Turns twips into whole pixels and platform colour numbers into QColor, to place and colour
 * widgets.
 */
#include "forms/Twips.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <cmath>

namespace forms {

int Twips::toPixels(double twips) {
    // Rounds to the nearest pixel, halves away from zero: 22.5 twips give 2.
    return int(std::lround(twips / perPixel));
}

void Twips::place(QWidget* widget, double left, double top, double width, double height) {
    widget->setGeometry(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

QColor Twips::color(quint32 value) {
    // The high bit marks a system colour and the low byte is its index: 0x8000000F is 15, the
    // button face.
    if (value & 0x80000000u) {
        // The few system colours the forms use.
        const QPalette palette = QApplication::palette();
        switch (value & 0xFFu) {
        case 5: // window background
            return palette.color(QPalette::Base);
        case 8:  // window text
        case 18: // button text
            return palette.color(QPalette::WindowText);
        case 15: // button face
            return palette.color(QPalette::Button);
        default:
            return palette.color(QPalette::Window);
        }
    }
    // Red is the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

void Twips::setColor(QWidget* widget, QPalette::ColorRole role, quint32 value) {
    QPalette colors = widget->palette();
    colors.setColor(role, color(value));
    widget->setPalette(colors);
}

} // namespace forms
