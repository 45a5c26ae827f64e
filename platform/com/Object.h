#pragma once

#include "com/ComPtr.h"
#include "com/ObjectBase.h"

#include <utility>

namespace com {

// The concrete object of a component class T (which derives from ObjectBase
// and its interfaces): one IUnknown for all of T's interfaces.
template <class T> class Object final : public T {
public:
    template <class... Args> explicit Object(Args&&... args) : T(std::forward<Args>(args)...) {}

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return T::queryInterface(iid, object);
    }
    ULONG AddRef() override { return T::addReference(); }
    ULONG Release() override { return T::releaseReference(); }

    // A new object of T, handed out as its interface I.
    template <class I, class... Args> static ComPtr<I> create(Args&&... args) {
        auto* object = new Object(std::forward<Args>(args)...);
        return ComPtr<I>(static_cast<I*>(object));
    }
};

// The interface I of `object` when `iid` names I. IID_IUnknown gives I too, so
// a class asks for its first interface first and keeps one identity.
template <class I, class T> void* interfaceIf(T* object, const IID& iid) {
    if (iid == I::interfaceId || iid == IID_IUnknown)
        return static_cast<I*>(object);
    return nullptr;
}

} // namespace com
