/*
 * A label that keeps its content at the top left and starts with a sunken border; its background
 * is coloured through the palette, with auto-fill on.
 */
#include "mainwindow/forms/PictureBox.h"

#include "mainwindow/forms/Twips.h"

namespace forms {

PictureBox::PictureBox(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBorderStyle(1);
}

// Zero removes the border; any other value draws the same sunken panel.
void PictureBox::setBorderStyle(int value) {
    borderStyle = value;
    setFrameStyle(value ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
}

void PictureBox::setBackColor(quint32 color) {
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Twips::color(color));
    setPalette(colors);
    setAutoFillBackground(true);
}

} // namespace forms
