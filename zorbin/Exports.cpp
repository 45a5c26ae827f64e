// The library's only entry points; everything else is the component layer's.

#include "zorbin/ZorbinServer.h"

extern "C" {

__attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {
    return ZorbinServer::server().DllRegisterServer();
}

__attribute__((visibility("default"))) com::HRESULT DllUnregisterServer() {
    return ZorbinServer::server().DllUnregisterServer();
}

__attribute__((visibility("default"))) com::HRESULT
DllGetClassObject(const com::CLSID* classId, const com::IID* iid, void** object) {
    // Both identifiers are dereferenced in the call below, so a null one has to be answered with
    // E_POINTER first; object is passed on as it came, null or not, and what becomes of it is left
    // to the server.
    if (!classId || !iid)
        return com::E_POINTER;
    return ZorbinServer::server().DllGetClassObject(*classId, *iid, object);
}

__attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() {
    return ZorbinServer::server().DllCanUnloadNow();
}
}
