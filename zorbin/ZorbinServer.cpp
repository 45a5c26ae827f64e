/*
 * Creates the module and the server on first use; the server's construction calls module(), so the
 * module outlives it.
 */
#include "zorbin/ZorbinServer.h"

#include "zorbin/Zorbin.h"

com::Module& ZorbinServer::module() {
    static com::Module instance;
    return instance;
}

com::InprocServer& ZorbinServer::server() {
    static com::InprocServer instance(module(), resources, resourcesSize,
                                      {{Zorbin::classId, &Zorbin::create}}, &resources);
    return instance;
}
