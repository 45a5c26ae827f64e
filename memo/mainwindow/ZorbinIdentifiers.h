#pragma once

#include "com/Guid.h"
#include "com/IDispatch.h"

// What memo knows of the tray icon control it places on its main window, as
// numbers of its own: memo never links the control's library, it makes the
// control through the class registry by these identifiers and calls it by
// these member identifiers.
namespace zorbinControl {

// The class Zorbin ("Zorbin.Zorbin").
constexpr com::CLSID classId{
    0x614A4CD6, 0x2246, 0x4E81, {0x95, 0x47, 0x50, 0x52, 0x3E, 0xF4, 0xA1, 0x24}};
// Its default interface, _Zorbin.
constexpr com::IID defaultInterface{
    0x8ACF2B2A, 0x00B0, 0x4DED, {0xAA, 0xF7, 0x48, 0xFA, 0xD7, 0x02, 0x3A, 0x03}};
// Its events, __Zorbin.
constexpr com::IID events{
    0x161B7B72, 0xEE3C, 0x4768, {0xA6, 0x66, 0x21, 0x74, 0x0B, 0x3C, 0xFD, 0xF0}};

// Members of _Zorbin.
constexpr com::DISPID ToolTipText = 0x68030002;
constexpr com::DISPID Show = 0x60030004;

// Events of __Zorbin.
constexpr com::DISPID Click = 1;

} // namespace zorbinControl
