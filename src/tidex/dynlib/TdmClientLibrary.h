// Loading the time-synchronisation client library: once per process, under
// the holder's mutex, handing out shared references to the one loaded copy.
#pragma once

#include <memory>

#include "support/AutoLibWithInterface.h"
#include "support/qxerr.h"
#include "tidex/dynlib/Library.h"

namespace qxtidex::dynlib {

using TdmClientLibrary = qxdynlib::AutoLibWithInterface<Library>;

inline constexpr const char* kTdmClientLibraryName = "libqxtdm_clientapi.so.1";

// Loads "libqxtdm_clientapi.so.1" and resolves its 19 functions on the
// first call; later calls return the same library. A missing library or
// function throws -52005 and leaves nothing loaded, so the next call tries
// again.
std::shared_ptr<TdmClientLibrary> loadTdmClientLibrary();

// Resolves every name of functionNames, prefix + name + suffix, into
// entryPoints; the status keeps the first failure in table order. Does
// nothing while the status holds an error.
void loadTdmClientSymbols(void* handle, void** entryPoints, qxerr_Status* status, const char* prefix,
                          const char* suffix);

// prefix + name + suffix into a 256-byte buffer, cut to 255 characters.
void formatSymbolName(char (&buffer)[256], const char* prefix, const char* name, const char* suffix);

} // namespace qxtidex::dynlib
