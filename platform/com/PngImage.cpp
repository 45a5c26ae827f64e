/*
 * Decodes PNG bytes into a QImage with libpng's simplified API: the header is read first and the
 * size checked, then the pixels are written straight into the image's own memory.
 */
#include "com/PngImage.h"

#include <cstring>
#include <png.h>

namespace com {

QImage PngImage::read(const QByteArray& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())))
        return QImage();
    if (image.width == 0 || image.height == 0 || image.width > largestSide ||
        image.height > largestSide) {
        // A way out between the begin and finish calls must free what libpng holds;
        // png_image_finish_read does so itself.
        png_image_free(&image);
        return QImage();
    }
    // QImage's ARGB32 is, byte by byte in memory, blue, green, red, alpha here.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // Set after the header is read, as that step fills in the file's own format.
    image.format = PNG_FORMAT_BGRA;
    QImage pixels(int(image.width), int(image.height), QImage::Format_ARGB32);
    if (pixels.isNull()) {
        png_image_free(&image);
        return QImage();
    }
    if (!png_image_finish_read(&image, nullptr, pixels.bits(), png_int_32(pixels.bytesPerLine()),
                               nullptr) ||
        PNG_IMAGE_FAILED(image))
        return QImage();
    return pixels;
}

} // namespace com
