#include "mainwindow/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int buttonSize = 32;

// A small sheet of notepaper: the program's mark.
void drawNote(QPainter& p, const QRectF& r) {
    const qreal fold = r.width() * 0.28;
    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(120, 96, 20), qMax<qreal>(1.0, r.width() / 20)));
    p.setBrush(QColor(255, 236, 140));
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(QColor(230, 200, 90));
    p.drawPath(corner);
    p.setPen(QPen(QColor(170, 140, 60), qMax<qreal>(1.0, r.width() / 24)));
    for (int line = 1; line <= 3; ++line) {
        const qreal y = r.top() + fold + line * (r.height() - fold) / 4.5;
        p.drawLine(QPointF(r.left() + r.width() * 0.15, y),
                   QPointF(r.right() - r.width() * 0.15, y));
    }
}

// A transparent square with smooth edges, painted by the caller.
template <typename Paint> QPixmap painted(int size, Paint paint) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    return pixmap;
}

QPen outline(const QColor& color, qreal width = 3.0) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

QIcon Pictures::windowIcon() {
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(painted(size, [size](QPainter& p) {
            drawNote(p, QRectF(size * 0.12, size * 0.06, size * 0.76, size * 0.88));
        }));
    return icon;
}

QPixmap Pictures::banner(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), 0);
    sky.setColorAt(0, QColor(40, 84, 150));
    sky.setColorAt(1, QColor(120, 170, 220));
    p.fillRect(pixmap.rect(), sky);
    const int h = size.height();
    drawNote(p, QRectF(h * 0.25, h * 0.12, h * 0.62, h * 0.76));
    drawNote(p, QRectF(h * 0.75, h * 0.2, h * 0.62, h * 0.76));
    QFont title(QStringLiteral("DejaVu Serif"));
    title.setPixelSize(h * 2 / 5);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    const QRect text(int(h * 1.7), 0, size.width() - int(h * 1.9), h * 3 / 5);
    p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Tarvelle"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(qMax(9, h / 6));
    line.setItalic(true);
    p.setFont(line);
    p.setPen(QColor(235, 242, 250));
    p.drawText(QRect(text.left(), h * 3 / 5 + 2, text.width(), h * 2 / 5 - 2),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Vos mémos, toujours sous la main"));
    return pixmap;
}

QPixmap Pictures::add() {
    return painted(buttonSize, [](QPainter& p) {
        drawNote(p, QRectF(3, 2, 20, 26));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 150, 60));
        p.drawEllipse(QRectF(16, 16, 15, 15));
        p.setPen(outline(Qt::white, 2.5));
        p.drawLine(QPointF(23.5, 19.5), QPointF(23.5, 27.5));
        p.drawLine(QPointF(19.5, 23.5), QPointF(27.5, 23.5));
    });
}

QPixmap Pictures::rename() {
    return painted(buttonSize, [](QPainter& p) {
        drawNote(p, QRectF(3, 2, 20, 26));
        // A pencil across the corner.
        p.translate(22, 17);
        p.rotate(45);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(240, 170, 40));
        p.drawRect(QRectF(-3, -11, 6, 16));
        p.setBrush(QColor(230, 120, 140));
        p.drawRect(QRectF(-3, -14, 6, 3));
        QPainterPath tip;
        tip.moveTo(-3, 5);
        tip.lineTo(3, 5);
        tip.lineTo(0, 11);
        tip.closeSubpath();
        p.setBrush(QColor(250, 225, 180));
        p.drawPath(tip);
    });
}

QPixmap Pictures::remove() {
    return painted(buttonSize, [](QPainter& p) {
        drawNote(p, QRectF(3, 2, 20, 26));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QRectF(16, 16, 15, 15));
        p.setPen(outline(Qt::white, 2.5));
        p.drawLine(QPointF(20.5, 20.5), QPointF(26.5, 26.5));
        p.drawLine(QPointF(26.5, 20.5), QPointF(20.5, 26.5));
    });
}

QPixmap Pictures::move() {
    return painted(buttonSize, [](QPainter& p) {
        drawNote(p, QRectF(2, 2, 18, 23));
        p.setPen(outline(QColor(40, 90, 170), 3.5));
        p.drawLine(QPointF(12, 24), QPointF(27, 24));
        p.drawLine(QPointF(22, 18.5), QPointF(27.5, 24));
        p.drawLine(QPointF(22, 29.5), QPointF(27.5, 24));
    });
}

QPixmap Pictures::hide() {
    return painted(buttonSize, [](QPainter& p) {
        // A window going down into the bar.
        p.setPen(QPen(QColor(60, 60, 80), 1.5));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(4, 3, 24, 17));
        p.setBrush(QColor(40, 84, 150));
        p.drawRect(QRectF(4, 3, 24, 4));
        p.setBrush(QColor(90, 90, 110));
        p.drawRect(QRectF(2, 27, 28, 3));
        p.setPen(outline(QColor(40, 150, 60), 3));
        p.drawLine(QPointF(16, 10), QPointF(16, 23));
        p.drawLine(QPointF(11.5, 18.5), QPointF(16, 23));
        p.drawLine(QPointF(20.5, 18.5), QPointF(16, 23));
    });
}
