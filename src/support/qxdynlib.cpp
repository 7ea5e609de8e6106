#include "support/qxdynlib.h"

#include <dlfcn.h>

#include "support/ExitTeardown.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"

// dlerror() is the loader's per-thread message of its last failure. It is
// cleared after each report, so a later failure never shows a stale text.
//
// A load may bring in a library whose exit handlers come after the exit
// teardown's registration, and an unload frees the slots of that library's
// handlers; either way the teardown's registration moves to the end.

extern "C" void* qxdynlib_load(const char* fileName, int flags, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    void* handle = dlopen(fileName, flags);
    if (handle == nullptr) {
        TAMSA_STATUS_AS(status, "qxdynlib_debug", qxkoreerr_invalidParameter)
            .add("debug", "failed to qxdynlib_load library")
            .add("path", fileName)
            .loaderError(dlerror());
        dlerror();
        return nullptr;
    }
    qxdynlib::ExitTeardown::renew();
    return handle;
}

extern "C" void* qxdynlib_getSymbol(void* handle, const char* symbolName, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle, symbolName);
    if (address == nullptr) {
        TAMSA_STATUS_AS(status, "qxdynlib_debug", qxkoreerr_invalidParameter)
            .add("debug", "failed to get symbol")
            .add("qxdynlib_symbol", symbolName)
            .loaderError(dlerror());
        dlerror();
    }
    return address;
}

extern "C" int qxdynlib_unload(void* handle) {
    const int result = dlclose(handle);
    qxdynlib::ExitTeardown::renew();
    return result;
}
