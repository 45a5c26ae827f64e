#pragma once

#include "com/InprocServer.h"
#include "com/Module.h"

// The library's side of the component layer: its object bookkeeping and the
// server behind its four exports.
class ZorbinServer {
public:
    static com::Module& module();
    static com::InprocServer& server();

    // The library's resources (type library, toolbox picture, version
    // information), kept in a section of its own in the library file.
    static const char resources[];
    static const size_t resourcesSize;
};
