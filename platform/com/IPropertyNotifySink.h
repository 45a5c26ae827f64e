#pragma once

#include "com/IDispatch.h"

namespace com {

// The host's side of property-change notification: a control reports that a
// property it saves has changed.
struct IPropertyNotifySink : IUnknown {
    static constexpr IID interfaceId{
        0xB254251A, 0x16CE, 0x4D02, {0x90, 0x5E, 0x4A, 0xAC, 0x7F, 0x8E, 0x7B, 0x97}};

    virtual void OnChanged(DISPID member) = 0;

protected:
    ~IPropertyNotifySink() = default;
};

} // namespace com
