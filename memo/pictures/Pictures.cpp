/*
 * Turns SVG files into pixmaps and icons for a given logical size and device pixel ratio. The
 * named pictures and the icon frames go through picture(), which first looks for a PNG drawn at
 * build time and falls back to render() when there is none to use. Both routes give a pixmap of
 * size × ratio device pixels that carries its ratio, so callers lay it out in logical pixels.
 * Nothing is cached here: each call reads its file again.
 */
#include "pictures/Pictures.h"

#include "com/PngImage.h"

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
    // An empty size, a ratio of zero or less and an unreadable file all end in the null pixmap
    // that icon() tests for.
    if (size.isEmpty() || ratio <= 0 || !source.open(QIODevice::ReadOnly))
        return QPixmap();
    QSvgRenderer renderer(source.readAll());
    if (!renderer.isValid())
        return QPixmap();
    // Rounded to whole device pixels: 32 logical pixels at a ratio of 1.25 give 40. picture()
    // repeats this sum to check a PNG, so the two must stay alike.
    const QSize device(int(std::lround(size.width() * ratio)),
                       int(std::lround(size.height() * ratio)));
    QPixmap pixmap(device);
    // A new pixmap's pixels are uninitialised; without this, the parts the drawing leaves bare
    // would show garbage.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and returned.
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
    }
    // Set only after painting: with the ratio already on the pixmap, the painter would scale the
    // device-sized rectangle by it once more.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QString Pictures::prerenderedName(const QString& path, QSize size, qreal ratio) {
    if (ratio != 1.0 && ratio != 2.0)
        return QString();
    const QString name = path.section(QLatin1Char('/'), -1);
    if (!name.endsWith(QLatin1String(".svg")))
        return QString();
    return QStringLiteral("%1-%2x%3@%4.png")
        .arg(name.chopped(4))
        .arg(size.width())
        .arg(size.height())
        .arg(int(ratio));
}

namespace {

QString prerenderedPath(const QString& path, QSize size, qreal ratio) {
    // Only the program's own pictures were drawn at its build.
    if (!path.startsWith(QLatin1String(":/pictures/")))
        return QString();
    const QString name = Pictures::prerenderedName(path, size, ratio);
    return name.isEmpty() ? QString() : QStringLiteral(":/pictures/rendered/") + name;
}

} // namespace

bool Pictures::isPrerendered(const QString& path, QSize size, qreal ratio) {
    const QString rendered = prerenderedPath(path, size, ratio);
    return !rendered.isEmpty() && QFile::exists(rendered);
}

QPixmap Pictures::picture(const QString& path, QSize size, qreal ratio) {
    const QString rendered = prerenderedPath(path, size, ratio);
    QFile file(rendered);
    if (!rendered.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QImage read = com::PngImage::read(file.readAll());
        // A PNG of another size is passed over and the SVG drawn instead.
        if (read.size() == QSize(int(std::lround(size.width() * ratio)),
                                 int(std::lround(size.height() * ratio)))) {
            QPixmap pixmap = QPixmap::fromImage(read);
            pixmap.setDevicePixelRatio(ratio);
            return pixmap;
        }
    }
    return render(path, size, ratio);
}

QIcon Pictures::icon(const QString& path, const QList<int>& sizes) {
    QIcon frames;
    for (int size : sizes) {
        // At a ratio of 1, each size is the frame's width in device pixels.
        const QPixmap frame = picture(path, QSize(size, size), 1.0);
        // One failed frame drops the whole icon, so callers need only test for null.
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
    return picture(file("banniere.svg"), size, ratio);
}

QPixmap Pictures::add(qreal ratio) {
    return picture(file("ajouter.svg"), buttonSize, ratio);
}

QPixmap Pictures::rename(qreal ratio) {
    return picture(file("renommer.svg"), buttonSize, ratio);
}

QPixmap Pictures::remove(qreal ratio) {
    return picture(file("supprimer.svg"), buttonSize, ratio);
}

QPixmap Pictures::move(qreal ratio) {
    return picture(file("deplacer.svg"), buttonSize, ratio);
}

QPixmap Pictures::hide(qreal ratio) {
    return picture(file("masquer.svg"), buttonSize, ratio);
}
