/*
 * Counts the references to an object and, through its Module, the live objects. queryInterface
 * adds a reference for the caller; the release that reaches 0 runs finalRelease and deletes the
 * object.
 */
#include "com/ObjectBase.h"

namespace com {

ObjectBase::ObjectBase(Module& module) : owner(module) {
    owner.objectCreated();
}

ObjectBase::~ObjectBase() {
    owner.objectDestroyed();
}

HRESULT ObjectBase::queryInterface(const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = findInterface(iid);
    if (!*object)
        return E_NOINTERFACE;
    addReference();
    return S_OK;
}

ULONG ObjectBase::addReference() {
    return ++references;
}

ULONG ObjectBase::releaseReference() {
    const ULONG left = --references;
    if (left == 0) {
        // Guards against a reference taken and dropped again while finishing.
        references = 1;
        finalRelease();
        delete this;
    }
    // The local copy is returned, as the object may be gone.
    return left;
}

} // namespace com
