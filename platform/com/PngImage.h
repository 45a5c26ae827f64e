#pragma once

#include <QByteArray>
#include <QImage>

namespace com {

// Reads the pictures kept as PNG in the program and in saved properties
// straight through the PNG library: Qt's image reader looks through every
// image format plugin on its first use, which costs a start more than reading
// all of the window's pictures.
class PngImage {
public:
    // The largest picture read, on either side, in pixels.
    static constexpr int largestSide = 4096;

    // The image the PNG data holds, with its alpha channel; a null image for
    // data that is not a whole, readable PNG or is larger than largestSide.
    static QImage read(const QByteArray& png);
};

} // namespace com
