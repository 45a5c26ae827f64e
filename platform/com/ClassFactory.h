#pragma once

#include "com/ComPtr.h"
#include "com/IClassFactory.h"
#include "com/ObjectBase.h"

namespace com {

// The class factory of one class of a library: makes its objects through the
// function the library gives, and holds the library's locks.
class ClassFactory : public ObjectBase, public IClassFactory {
public:
    // Raises vb::Error when the object cannot be made.
    using CreateFunction = ComPtr<IUnknown> (*)();

    static ComPtr<IClassFactory> create(Module& module, CreateFunction createObject);

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

protected:
    ClassFactory(Module& module, CreateFunction createObject);
    void* findInterface(const IID& iid) override;

private:
    template <class T> friend class Object;

    Module& library;
    CreateFunction createObject;
};

} // namespace com
