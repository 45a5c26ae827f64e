/*
 * Maps a picture box's border and background settings onto the label's frame and palette.
 */
#include "forms/PictureBox.h"

#include "forms/Twips.h"

namespace forms {

PictureBox::PictureBox(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBorderStyle(1);
}

void PictureBox::setBorderStyle(int value) {
    borderStyle = value;
    setFrameStyle(value ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
}

void PictureBox::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Window, color);
    // Without this the label would not paint its Window colour at all.
    setAutoFillBackground(true);
}

} // namespace forms
