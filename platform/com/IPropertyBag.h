#pragma once

#include "com/IUnknown.h"
#include "runtime/Variant.h"

namespace com {

// The saved properties a host keeps for a control, by name. Failures are
// vb::Error exceptions.
struct IPropertyBag : IUnknown {
    static constexpr IID interfaceId{
        0xDF2BAFBC, 0x06FE, 0x4781, {0xAC, 0x7F, 0x84, 0xD1, 0xA1, 0x02, 0x82, 0x17}};

    // The saved value, or `defaultValue` when the bag has no entry by that name.
    virtual vb::Variant ReadProperty(const QString& name, const vb::Variant& defaultValue) = 0;
    // A value equal to `defaultValue` is not kept: reading it back gives the default.
    virtual void WriteProperty(const QString& name, const vb::Variant& value,
                               const vb::Variant& defaultValue) = 0;

protected:
    ~IPropertyBag() = default;
};

} // namespace com
