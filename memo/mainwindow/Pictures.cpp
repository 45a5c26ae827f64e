/*
 * Draws SVG pictures, read by name under the :/pictures/ resource prefix, at the size and pixel
 * ratio asked. Each picture goes through render, which gives a null pixmap when the size, the
 * ratio, the file or its content is unusable; the window icon gathers several such renderings.
 */
#include "mainwindow/Pictures.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace {

const QSize buttonSize(32, 32);

// What the window managers and the tray ask for; larger sizes serve screens
// of twice the pixels.
const QList<int> iconSizes{16, 24, 32, 48, 64, 96, 128};

QString file(const char* name) {
    return QStringLiteral(":/pictures/") + QLatin1String(name);
}

} // namespace

QPixmap Pictures::render(const QString& path, QSize size, qreal ratio) {
    QFile source(path);
    if (size.isEmpty() || ratio <= 0 || !source.open(QIODevice::ReadOnly))
        return QPixmap();
    QSvgRenderer renderer(source.readAll());
    if (!renderer.isValid())
        return QPixmap();
    // Counted in device pixels: 32 by 32 at a ratio of 1.5 gives 48 by 48.
    const QSize device(int(std::lround(size.width() * ratio)),
                       int(std::lround(size.height() * ratio)));
    QPixmap pixmap(device);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
    }
    // Set only after painting: set earlier, the painter would scale its coordinates by the ratio,
    // and a picture drawn over the device size would overrun the pixmap.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon Pictures::icon(const QString& path, const QList<int>& sizes) {
    QIcon frames;
    for (int size : sizes) {
        const QPixmap frame = render(path, QSize(size, size), 1.0);
        // One size that fails gives up the whole icon, rather than leaving a gap among its sizes.
        if (frame.isNull())
            return QIcon();
        frames.addPixmap(frame);
    }
    return frames;
}

QIcon Pictures::windowIcon() {
    return icon(file("tarvelle.svg"), iconSizes);
}

QPixmap Pictures::banner(QSize size, qreal ratio) {
    return render(file("banniere.svg"), size, ratio);
}

QPixmap Pictures::add(qreal ratio) {
    return render(file("ajouter.svg"), buttonSize, ratio);
}

QPixmap Pictures::rename(qreal ratio) {
    return render(file("renommer.svg"), buttonSize, ratio);
}

QPixmap Pictures::remove(qreal ratio) {
    return render(file("supprimer.svg"), buttonSize, ratio);
}

QPixmap Pictures::move(qreal ratio) {
    return render(file("deplacer.svg"), buttonSize, ratio);
}

QPixmap Pictures::hide(qreal ratio) {
    return render(file("masquer.svg"), buttonSize, ratio);
}
