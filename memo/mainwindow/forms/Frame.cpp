/*
 * Colours a group box through its palette; the background also needs auto-fill turned on, since Qt
 * does not fill a child widget's background by default.
 */
#include "mainwindow/forms/Frame.h"

#include "mainwindow/forms/Twips.h"

namespace forms {

Frame::Frame(QWidget* parent) : QGroupBox(parent) {}

void Frame::setBackColor(quint32 color) {
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Twips::color(color));
    setPalette(colors);
    setAutoFillBackground(true);
}

void Frame::setForeColor(quint32 color) {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, Twips::color(color));
    setPalette(colors);
}

} // namespace forms
