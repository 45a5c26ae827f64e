#pragma once

#include <QIcon>
#include <cstdint>

namespace com {

// The 32-bit handles by which pictures are known outside their objects, as the
// shell takes an icon by handle. Handles are never 0; 0 means no picture.
class PictureHandles {
public:
    static uint32_t add(const QIcon& icon);
    static void remove(uint32_t handle);
    // The icon of a handle; a null icon for 0 or an unknown handle.
    static QIcon icon(uint32_t handle);
};

} // namespace com
