/*
 * Gives a widget's geometry in twips over Qt's pixels, paints its picture and turns pointer
 * movement into MouseMove. Each geometry setter changes one value and passes the current one for
 * the other. The scale mode affects the reported pointer position, not the position and size
 * properties.
 */
#include "com/PictureBox.h"

#include "runtime/Error.h"

#include <QMouseEvent>
#include <QPainter>

namespace com {

namespace {

// Rounds to the nearest whole pixel, so a size may read back changed: 100 twips become 7 pixels,
// which Width gives as 105.
int toPixels(int twips) {
    return qRound(twips / double(twipsPerPixel));
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // The shell addresses the box by its window, shown or not.
    setAttribute(Qt::WA_NativeWindow);
    // Movement is reported without a button held, as the shell's notices come.
    setMouseTracking(true);
}

void PictureBox::setLeft(int twips) {
    move(toPixels(twips), y());
}
void PictureBox::setTop(int twips) {
    move(x(), toPixels(twips));
}
void PictureBox::setWidth(int twips) {
    resize(toPixels(twips), height());
}
void PictureBox::setHeight(int twips) {
    resize(width(), toPixels(twips));
}

void PictureBox::setScaleMode(int mode) {
    if (mode != vbTwips && mode != vbPixels)
        throw vb::Error::runtime(vb::errInvalidPropertyValue);
    scaleMode = mode;
}

uint32_t PictureBox::hWnd() {
    return static_cast<uint32_t>(winId());
}

void PictureBox::setPicture(const ComPtr<IPicture>& newPicture) {
    picture = newPicture;
    update();
}

void PictureBox::mouseMoveEvent(QMouseEvent* event) {
    // buttons() tells what is held down during the move, so several bits may be set: left and
    // right together give 3.
    qint16 button = 0;
    if (event->buttons() & Qt::LeftButton)
        button |= 1;
    if (event->buttons() & Qt::RightButton)
        button |= 2;
    if (event->buttons() & Qt::MiddleButton)
        button |= 4;
    qint16 shift = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        shift |= 1;
    if (event->modifiers() & Qt::ControlModifier)
        shift |= 2;
    if (event->modifiers() & Qt::AltModifier)
        shift |= 4;
    // A pointer 10 pixels in is reported as 150 in twips mode and as 10 in pixel mode.
    const float scale = scaleMode == vbPixels ? 1.0f : float(twipsPerPixel);
    // An error a handler leaves cannot travel through the event loop; it ends here.
    try {
        emit MouseMove(button, shift, float(event->position().x()) * scale,
                       float(event->position().y()) * scale);
    } catch (const vb::Error& error) {
        qWarning("%s : %s", qUtf8Printable(error.source()), qUtf8Printable(error.description()));
    }
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (!picture)
        return;
    QPainter painter(this);
    const QSize size = picture->size();
    // Drawn from the top left corner at the picture's own size, not stretched to the box.
    painter.drawPixmap(0, 0, picture->icon().pixmap(size));
}

} // namespace com
