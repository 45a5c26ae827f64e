#pragma once

#include "com/ComPtr.h"
#include "com/IPicture.h"

#include <QWidget>

namespace com {

// Logical pixels to twips, as the forms of both programs count them.
constexpr int twipsPerPixel = 15;

// A picture box inside a control: shows its picture, has a window of its own
// (hWnd) and reports pointer movement over it in its ScaleMode units.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    enum ScaleModeConstants { vbTwips = 1, vbPixels = 3 };

    explicit PictureBox(QWidget* parent);

    // Position and size in twips of the container.
    int Left() const { return x() * twipsPerPixel; }
    void setLeft(int twips);
    int Top() const { return y() * twipsPerPixel; }
    void setTop(int twips);
    int Width() const { return width() * twipsPerPixel; }
    void setWidth(int twips);
    int Height() const { return height() * twipsPerPixel; }
    void setHeight(int twips);

    int ScaleMode() const { return scaleMode; }
    // Only twips and pixels; raises 380 for any other value.
    void setScaleMode(int mode);

    // The box's window, as the shell is told it: 32 bits of the window id.
    uint32_t hWnd();

    // The picture shown, null for none.
    ComPtr<IPicture> Picture() const { return picture; }
    void setPicture(const ComPtr<IPicture>& newPicture);

signals:
    // Button and Shift are the runtime's bit sets (1 left, 2 right, 4 middle;
    // 1 shift, 2 control, 4 alt); X and Y are in ScaleMode units.
    void MouseMove(qint16 Button, qint16 Shift, float X, float Y);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int scaleMode = vbTwips;
    ComPtr<IPicture> picture;
};

} // namespace com
