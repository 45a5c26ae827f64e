#pragma once

#include "com/IDispatch.h"
#include "com/IPicture.h"

#include <QString>

// The default interface of the Zorbin control (_Zorbin in its type library),
// callable through this table or by member identifier. The table's order is
// part of the contract; the identifiers are fixed numbers.
struct IZorbin : com::IDispatch {
    static constexpr com::IID interfaceId{
        0x8ACF2B2A, 0x00B0, 0x4DED, {0xAA, 0xF7, 0x48, 0xFA, 0xD7, 0x02, 0x3A, 0x03}};

    static constexpr com::DISPID dispidShow = 0x60030004;
    static constexpr com::DISPID dispidHide = 0x60030005;
    static constexpr com::DISPID dispidToolTipText = 0x68030002;
    static constexpr com::DISPID dispidEstAffiche = 0x68030001;
    static constexpr com::DISPID dispidPicture = 0x68030000;

    // Always an empty variant; EstAffiche tells whether the icon went in.
    virtual vb::Variant Show() = 0;
    virtual void Hide() = 0;
    virtual QString ToolTipText() = 0;
    virtual void setToolTipText(QString& stData) = 0;
    virtual bool EstAffiche() = 0;
    virtual com::ComPtr<com::IPicture> Picture() = 0;
    virtual void setPicture(const com::ComPtr<com::IPicture>& New_Picture) = 0;

protected:
    ~IZorbin() = default;
};
