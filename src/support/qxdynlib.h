// Run-time loading of the platform's libraries: open a library, look up a
// symbol, close it. Failures are reported in the caller's status record.
#pragma once

#include "support/qxerr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the library with dlopen(fileName, flags). Returns NULL without
// calling the loader while the status holds an error; on failure stores
// -52005 with the loader's message and returns NULL. Once the process's
// exit refuses steps into platform libraries (ExitGate), stores
// tamsaerr_deviceRemoved and returns NULL.
void* qxdynlib_load(const char* fileName, int flags, qxerr_Status* status);

// Looks a symbol up with dlsym(handle, symbolName); same status rules.
void* qxdynlib_getSymbol(void* handle, const char* symbolName, qxerr_Status* status);

// dlclose(handle); returns the loader's result, which no caller checks.
// Refused like a load, it does nothing and returns 0.
int qxdynlib_unload(void* handle);

#ifdef __cplusplus
}
#endif
