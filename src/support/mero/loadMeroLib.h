// Loading the route-management library "libqxmeroapi.so.1" with all 57
// entry points. Each device-session factory calls loadMeroLib once and
// hands the owner to its session, which keeps the library loaded for its
// life and deletes the owner after its routes and route sessions.
#pragma once

#include <cstddef>
#include <memory>

#include "support/AutoLibWithInterface.h"
#include "support/mero/MeroLib.h"

namespace qxmeroapi::dynlib {

using MeroLibrary = qxdynlib::AutoLibWithInterface<MeroLib>;

// Loads the library (RTLD_NOW | RTLD_GLOBAL) and resolves every entry point.
// Throws qxerr::Exception with -52005 and the loader's detail when the
// library cannot be loaded, or when any symbol is missing: then every
// symbol has still been looked up, the detail names the first missing one
// in table order, and the library is closed again.
std::unique_ptr<MeroLibrary> loadMeroLib();

// Writes prefix, name and suffix one after the other through the debug
// library's format hook, with the format "%s%s%s" whatever format is
// passed, and at most 256 bytes including the NUL.
int formatSymbolName(char* buffer, std::size_t size, const char* format, const char* prefix, const char* name,
                     const char* suffix);

}  // namespace qxmeroapi::dynlib
