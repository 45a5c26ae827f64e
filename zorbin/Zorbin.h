#pragma once

#include "com/PictureBox.h"
#include "com/UserControl.h"
#include "zorbin/IZorbin.h"

// The tray icon control: one icon in the desktop's notification area with a
// tooltip, put there, changed and taken away through the shell, and the
// shell's notices of mouse activity on it raised as events.
class Zorbin : public com::UserControl, public IZorbin {
public:
    static constexpr com::CLSID classId{
        0x614A4CD6, 0x2246, 0x4E81, {0x95, 0x47, 0x50, 0x52, 0x3E, 0xF4, 0xA1, 0x24}};
    static constexpr com::GUID libraryId{
        0xF3090862, 0x1CF3, 0x4DF2, {0x9A, 0x33, 0xB1, 0x42, 0xD9, 0xD4, 0x09, 0xD4}};

    static com::ComPtr<com::IUnknown> create();

    // IDispatch
    void Invoke(com::DISPID member, com::InvokeKind kind, vb::VariantArray& args,
                vb::Variant* result) override;

    // IZorbin
    vb::Variant Show() override;
    void Hide() override;
    QString ToolTipText() override;
    void setToolTipText(QString& stData) override;
    bool EstAffiche() override;
    com::ComPtr<com::IPicture> Picture() override;
    void setPicture(const com::ComPtr<com::IPicture>& New_Picture) override;

protected:
    Zorbin();
    ~Zorbin() override;

    // UserControl
    void Initialize() override;
    void Resize() override;
    void Terminate() override;
    void ReadProperties(com::IPropertyBag& PropBag) override;
    void WriteProperties(com::IPropertyBag& PropBag) override;
    void* findInterface(const com::IID& iid) override;

private:
    // The record as the control keeps it, text in wide characters; the shell
    // gets an 88-byte single-byte copy at each call.
    struct NotifyIconDataW {
        uint32_t cbSize;
        uint32_t hWnd;
        uint32_t uID;
        uint32_t uFlags;
        uint32_t uCallbackMessage;
        uint32_t hIcon;
        char16_t szTip[64];
    };

    void picTray_MouseMove(qint16 Button, qint16 Shift, float X, float Y);
    // Sets the fields every call carries, from picTray's window as it now is.
    void setCommonFields();
    void rebuildToolTipField();
    uint32_t pictureHandle() const;
    int32_t callShell(uint32_t message);

    NotifyIconDataW nidTray{};
    QString stToolTip;
    bool bAffiche = false;
    com::PictureBox* picTray;
    QMetaObject::Connection mouseMoveConnection;
};
