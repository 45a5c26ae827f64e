#pragma once

#include "EventSink.h"
#include "ShellRecorder.h"
#include "support/TempFolder.h"

#include "com/ComPtr.h"
#include "com/IDispatch.h"

#include <gtest/gtest.h>

// What a host knows of the control: its identifiers, as numbers of its own.
namespace zorbinIds {
constexpr com::CLSID classId{
    0x614A4CD6, 0x2246, 0x4E81, {0x95, 0x47, 0x50, 0x52, 0x3E, 0xF4, 0xA1, 0x24}};
constexpr com::IID defaultInterface{
    0x8ACF2B2A, 0x00B0, 0x4DED, {0xAA, 0xF7, 0x48, 0xFA, 0xD7, 0x02, 0x3A, 0x03}};
constexpr com::IID events{
    0x161B7B72, 0xEE3C, 0x4768, {0xA6, 0x66, 0x21, 0x74, 0x0B, 0x3C, 0xFD, 0xF0}};
constexpr com::GUID library{
    0xF3090862, 0x1CF3, 0x4DF2, {0x9A, 0x33, 0xB1, 0x42, 0xD9, 0xD4, 0x09, 0xD4}};
constexpr com::DISPID Show = 0x60030004;
constexpr com::DISPID Hide = 0x60030005;
constexpr com::DISPID ToolTipText = 0x68030002;
constexpr com::DISPID EstAffiche = 0x68030001;
constexpr com::DISPID Picture = 0x68030000;
} // namespace zorbinIds

// A test that hosts the control as a program would: its own data folder with
// the library registered there, the shell replaced by a recorder, the control
// made by ProgID and called by identifier.
class ZorbinHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new control, with an event sink connected.
    com::ComPtr<com::IUnknown> createControl();
    void release();

    vb::Variant get(com::DISPID member);
    void let(com::DISPID member, const vb::Variant& value);
    void set(com::DISPID member, const vb::Variant& value);
    vb::Variant call(com::DISPID member);

    // picTray's window as the last record names it.
    QWidget* trayWindow() const;
    // The shell's notice of a mouse message, as the shell stand-in posts it.
    void notify(int mouseMessage);

    TempFolder folder;
    ShellRecorder shell;
    com::ComPtr<com::IUnknown> control;
    com::ComPtr<com::IDispatch> dispatch;
    com::ComPtr<com::IDispatch> sinkReference;
    EventSink* sink = nullptr;
};
