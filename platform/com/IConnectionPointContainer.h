#pragma once

#include "com/IConnectionPoint.h"

namespace com {

// An object that raises events: finds its connection point for an outgoing
// interface.
struct IConnectionPointContainer : IUnknown {
    static constexpr IID interfaceId{
        0x5EE25CD6, 0x4C0D, 0x4B7D, {0x9B, 0xAE, 0x1F, 0xEC, 0x1E, 0x02, 0x14, 0xF3}};

    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

} // namespace com
