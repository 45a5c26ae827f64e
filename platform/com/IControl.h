#pragma once

#include "com/IUnknown.h"

namespace com {

// How a host places a control: its size in twips. The control may answer a
// new size with one of its own choosing.
struct IControl : IUnknown {
    static constexpr IID interfaceId{
        0x57CCB479, 0xF23C, 0x4F08, {0x82, 0x70, 0x6D, 0x71, 0x84, 0xCD, 0xF4, 0x7F}};

    virtual void SetExtent(int width, int height) = 0;
    virtual void GetExtent(int* width, int* height) = 0;

protected:
    ~IControl() = default;
};

} // namespace com
