/*
 * Gives the component layer its result codes and its root interface. A result is a signed 32-bit
 * number whose top bit marks failure, which is why the codes starting with 8 are cast and why
 * SUCCEEDED and FAILED need look only at the sign.
 */
#pragma once

#include "com/Guid.h"

#include <cstdint>

namespace com {

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
// Counts as a success: a caller that wants a yes or no must compare with S_OK, not use SUCCEEDED.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
// Same number as CONNECT_E_NOCONNECTION: which one is meant depends on the call that returned it.
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);

inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every object of the component layer: reference counted, asked for its
// interfaces by identifier.
struct IUnknown {
    static constexpr IID interfaceId = IID_IUnknown;

    // On success the caller owns a reference to the object and must release it.
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual, so an object cannot be deleted through an interface pointer; its
    // life ends through Release.
    ~IUnknown() = default;
};

} // namespace com
