#pragma once

#include "com/IPropertyBag.h"

namespace com {

// A control that saves itself into its host's property bag. Errors of the
// control or of the bag pass to the caller as vb::Error.
struct IPersistPropertyBag : IUnknown {
    static constexpr IID interfaceId{
        0x066CA096, 0x63AF, 0x43DE, {0xA9, 0xCF, 0x44, 0x45, 0xF9, 0x62, 0x55, 0xEA}};

    // A new control with nothing saved.
    virtual void InitNew() = 0;
    // The host hands back what the control saved before.
    virtual void Load(IPropertyBag* bag) = 0;
    // `clearDirty` forgets the pending changes once written.
    virtual void Save(IPropertyBag* bag, bool clearDirty) = 0;
    // True when a property changed since the last save that cleared it.
    virtual bool IsDirty() = 0;

protected:
    ~IPersistPropertyBag() = default;
};

} // namespace com
