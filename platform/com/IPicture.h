#pragma once

#include "com/IUnknown.h"

#include <QIcon>

namespace com {

// Kinds of pictures, as the picture's Type property gives them.
enum class PictureType : int16_t { None = 0, Bitmap = 1, Icon = 3 };

// A picture object: an icon or a bitmap, known outside by its 32-bit handle.
struct IPicture : IUnknown {
    static constexpr IID interfaceId{
        0x51558B51, 0x90DC, 0x40DF, {0xB9, 0xBB, 0xFE, 0x22, 0x3B, 0x03, 0xD5, 0xD3}};

    // Its handle in PictureHandles; 0 for an empty picture.
    virtual uint32_t Handle() = 0;
    virtual PictureType Type() = 0;
    // Size in pixels (the largest size of an icon).
    virtual QSize size() = 0;
    virtual QIcon icon() = 0;

protected:
    ~IPicture() = default;
};

} // namespace com
