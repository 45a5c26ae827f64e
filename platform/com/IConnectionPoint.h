#pragma once

#include "com/IUnknown.h"

namespace com {

// One outgoing interface of an object: the sinks connected to it are called
// when the object raises its events.
struct IConnectionPoint : IUnknown {
    static constexpr IID interfaceId{
        0x50C9EF7B, 0x4B28, 0x4354, {0xA1, 0xBB, 0x8A, 0x4D, 0x74, 0x9E, 0xAC, 0xA8}};

    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    // The sink must answer QueryInterface for the outgoing interface;
    // `cookie` receives the number that Unadvise takes. Never 0.
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

} // namespace com
