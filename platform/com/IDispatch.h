#pragma once

#include "com/IUnknown.h"
#include "runtime/Variant.h"

namespace com {

// Identifies a member of a dispatch interface.
using DISPID = int32_t;

constexpr DISPID DISPID_UNKNOWN = -1;

// What a call by identifier asks of a member.
enum class InvokeKind { Method, PropertyGet, PropertyLet, PropertySet };

// Late-bound calls by member identifier. Arguments come in declaration order;
// a by-reference argument is passed back through its slot of `args`. Failures
// are vb::Error exceptions carrying the member's source and description; a
// member the object does not have raises 438.
struct IDispatch : IUnknown {
    static constexpr IID interfaceId{
        0xE0AD74CE, 0x637B, 0x4016, {0xB4, 0xF9, 0x92, 0x04, 0x8D, 0x9D, 0xA8, 0xC9}};

    // `result` may be null when the caller wants none.
    virtual void Invoke(DISPID member, InvokeKind kind, vb::VariantArray& args,
                        vb::Variant* result) = 0;

protected:
    ~IDispatch() = default;
};

} // namespace com
