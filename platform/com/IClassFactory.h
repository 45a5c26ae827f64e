#pragma once

#include "com/IUnknown.h"

namespace com {

// Makes the objects of one class.
struct IClassFactory : IUnknown {
    static constexpr IID interfaceId{
        0x43BAF4BC, 0x285E, 0x47FE, {0x87, 0xC8, 0xD2, 0xBC, 0xBD, 0x6F, 0x61, 0xBD}};

    // `outer` must be null: aggregation is not supported.
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    // Keeps the library loaded while locked, whether objects live or not.
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

} // namespace com
