/*
 * Makes a library's objects through a function the library supplies, turns its errors into result
 * codes, and passes server locks on to the library's module.
 */
#include "com/ClassFactory.h"

#include "com/Object.h"
#include "runtime/Error.h"

namespace com {

ClassFactory::ClassFactory(Module& module, CreateFunction function)
    : ObjectBase(module), library(module), createObject(function) {}

ComPtr<IClassFactory> ClassFactory::create(Module& module, CreateFunction createObject) {
    return Object<ClassFactory>::create<IClassFactory>(module, createObject);
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<IUnknown> made;
    try {
        made = createObject();
    } catch (const vb::Error& error) {
        // The exception stops here: a COM caller expects an HRESULT, so the details go to the log.
        qWarning("%s : %s", qUtf8Printable(error.source()), qUtf8Printable(error.description()));
        return E_FAIL;
    }
    if (!made)
        return E_OUTOFMEMORY;
    // The caller gets a reference of its own from QueryInterface; the one in `made` is released on
    // return.
    return made->QueryInterface(iid, object);
}

HRESULT ClassFactory::LockServer(bool lock) {
    if (lock)
        library.lock();
    else
        library.unlock();
    return S_OK;
}

void* ClassFactory::findInterface(const IID& iid) {
    return interfaceIf<IClassFactory>(this, iid);
}

} // namespace com
