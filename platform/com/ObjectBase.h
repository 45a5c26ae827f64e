#pragma once

#include "com/IUnknown.h"
#include "com/Module.h"

#include <atomic>

namespace com {

// Reference counting and interface lookup for the classes of components.
// A class derives from this and from its interfaces, answers findInterface,
// and is created as Object<Class> (com/Object.h), which supplies IUnknown.
class ObjectBase {
public:
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

protected:
    explicit ObjectBase(Module& module = Module::platform());
    virtual ~ObjectBase();

    // The object's interface `iid` (already cast to it), or null. Asked for
    // IID_IUnknown, it gives the same pointer every time.
    virtual void* findInterface(const IID& iid) = 0;
    // Runs once the last reference is gone, before the object is deleted; the
    // object is still whole here.
    virtual void finalRelease() {}

    HRESULT queryInterface(const IID& iid, void** object);
    ULONG addReference();
    ULONG releaseReference();

private:
    std::atomic<ULONG> references = 0;
    Module& owner;
};

} // namespace com
