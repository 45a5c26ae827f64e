#pragma once

#include "com/IDispatch.h"

// The events of the Zorbin control (__Zorbin in its type library): a dispatch
// interface that hosts implement and connect; members by identifier only.
struct ZorbinEvents : com::IDispatch {
    static constexpr com::IID interfaceId{
        0x161B7B72, 0xEE3C, 0x4768, {0xA6, 0x66, 0x21, 0x74, 0x0B, 0x3C, 0xFD, 0xF0}};

    static constexpr com::DISPID dispidClick = 1;
    static constexpr com::DISPID dispidDblClick = 2;
    // One argument, Button (vbButton), by reference.
    static constexpr com::DISPID dispidMouseUp = 3;
    static constexpr com::DISPID dispidMouseDown = 4;

protected:
    ~ZorbinEvents() = default;
};
