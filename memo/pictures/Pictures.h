#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

// The main window's pictures, drawn in the SVG files of memo/pictures and
// compiled into the program. Each is rendered for a device pixel ratio, so that
// it stays sharp where a logical pixel covers several device pixels.
class Pictures {
public:
    // The program's icon, for the window, the dialogs and the tray.
    static QIcon windowIcon();
    // The banner at a size in logical pixels.
    static QPixmap banner(QSize size, qreal ratio);
    // The pictures of the command buttons, 32 logical pixels square.
    static QPixmap add(qreal ratio);
    static QPixmap rename(qreal ratio);
    static QPixmap remove(qreal ratio);
    static QPixmap move(qreal ratio);
    static QPixmap hide(qreal ratio);

    // The window's pictures at the device pixel ratios of most screens (1 and
    // 2) are drawn once, when the program is built, and read from there; any
    // other size or ratio is drawn from its file. The name of such a picture
    // in the program: "name-WxH@R.png" for the file name.svg.
    static QString prerenderedName(const QString& file, QSize size, qreal ratio);
    static bool isPrerendered(const QString& file, QSize size, qreal ratio);

    // The drawing of an SVG file at a size in logical pixels, on
    // size × ratio device pixels; a null pixmap when the file cannot be read or
    // holds no drawing.
    static QPixmap render(const QString& file, QSize size, qreal ratio);
    // The picture drawn when the program was built, or else the drawing of
    // the file: the same pixels.
    static QPixmap picture(const QString& file, QSize size, qreal ratio);
    // The drawing at each of the square sizes, as the frames of one icon; a
    // null icon when the file cannot be read or holds no drawing.
    static QIcon icon(const QString& file, const QList<int>& sizes);
};
