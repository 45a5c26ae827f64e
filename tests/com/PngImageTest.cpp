// PNG data read straight through the PNG library gives the pixels Qt's own
// reader gives, and anything else gives no picture.

#include "com/PngImage.h"

#include <QBuffer>
#include <QColor>
#include <gtest/gtest.h>

using com::PngImage;

namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return data;
}

// The multipliers differ for each channel, so swapped channels or swapped axes show as wrong
// pixels. With alpha, pixel (1, 1) gets an alpha of 1 + 7 = 8; without it the image is RGB32 and
// fully opaque.
QImage gradient(int width, int height, bool alpha) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor((x * 37) % 256, (y * 53) % 256, (x * y) % 256,
                                       alpha ? (x + y * 7) % 256 : 255));
    return image;
}

} // namespace

TEST(PngImage, ReadsThePixelsQtReads) {
    const QImage images[] = {gradient(1, 1, false), gradient(32, 32, true), gradient(465, 65, true),
                             gradient(17, 3, false)};
    for (const QImage& image : images) {
        SCOPED_TRACE(std::to_string(image.width()) + "x" + std::to_string(image.height()));
        const QByteArray png = pngOf(image);
        const QImage read = PngImage::read(png);
        ASSERT_FALSE(read.isNull());
        // Both pictures are brought to ARGB32, so that the comparison is of pixels and not of the
        // storage format each reader happens to choose.
        const QImage expected = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(read.size(), expected.size());
        EXPECT_TRUE(read.convertToFormat(QImage::Format_ARGB32) == expected);
    }
}

TEST(PngImage, WhatIsNoWholePngOfAFairSizeGivesNoPicture) {
    const QByteArray png = pngOf(gradient(40, 20, true));
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"nothing", QByteArray()},
        {"text", QByteArray("pas une image")},
        {"the signature alone", png.left(8)},
        {"cut short", png.left(png.size() / 2)},
        {"its pixels damaged",
         [&] {
             QByteArray damaged = png;
             // Every byte is inverted from the middle up to the last 12, the size of the closing
             // IEND chunk. The file keeps its length, its signature and its end, and only what
             // lies between is wrong.
             for (qsizetype i = damaged.size() / 2; i < damaged.size() - 12; ++i)
                 damaged[i] = char(~damaged[i]);
             return damaged;
         }()},
        {"wider than the largest",
         pngOf(QImage(PngImage::largestSide + 1, 1, QImage::Format_RGB32))},
        {"taller than the largest",
         pngOf(QImage(1, PngImage::largestSide + 1, QImage::Format_RGB32))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PngImage::read(c.data).isNull());
    }
    // The limit is inclusive: a side of exactly largestSide is read on either axis, while the two
    // cases above pass it by one pixel. The pixels are never filled in, since only the picture's
    // presence is checked.
    EXPECT_FALSE(
        PngImage::read(pngOf(QImage(PngImage::largestSide, 1, QImage::Format_RGB32))).isNull());
    EXPECT_FALSE(
        PngImage::read(pngOf(QImage(1, PngImage::largestSide, QImage::Format_RGB32))).isNull());
}
