#pragma once

#include "RecordingSink.h"
#include "ShellRecorder.h"
#include "ZorbinIds.h"
#include "support/TempFolder.h"

#include "com/ComPtr.h"
#include "com/IDispatch.h"

#include <gtest/gtest.h>
#include <memory>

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
    // The shell's notice of a mouse message, posted as the shell stand-in
    // posts it, and handled.
    void notify(int mouseMessage);
    // The same notice, posted and left waiting in the event queue.
    void post(int mouseMessage);

    TempFolder folder;
    ShellRecorder shell;
    com::ComPtr<com::IUnknown> control;
    com::ComPtr<com::IDispatch> dispatch;
    std::unique_ptr<RecordingSink> sink;
};
