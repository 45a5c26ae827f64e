#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace forms {

// Positions and sizes are given in twips; the window system works in logical
// pixels, 15 twips each. Colours are given as the platform writes them,
// &H00BBGGRR, or a system colour &H800000nn.
class Twips {
public:
    static constexpr int perPixel = 15;

    static int toPixels(double twips);
    static float fromPixels(int pixels) { return float(pixels) * perPixel; }

    // Places a control inside its container: left, top, width, height in twips.
    static void place(QWidget* widget, double left, double top, double width, double height);

    static QColor color(quint32 value);
    // Gives one role of a widget's palette a colour written as above.
    static void setColor(QWidget* widget, QPalette::ColorRole role, quint32 value);
};

} // namespace forms
