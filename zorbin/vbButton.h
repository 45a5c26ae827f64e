#pragma once

#include <cstdint>

// Which button an icon's MouseUp or MouseDown is about.
enum vbButton : int32_t {
    vbLeft = 0,
    vbMiddle = 1,
    vbRight = 2,
};
