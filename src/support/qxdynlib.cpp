#include "support/qxdynlib.h"

#include <dlfcn.h>

#include "support/ExitGate.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"

// dlerror() is the loader's per-thread message of its last failure. It is
// cleared after each report, so a later failure never shows a stale text.
//
// Loading, looking up and unloading are steps into a platform library
// (ExitGate): each holds the loader's own lock, which a forked child must
// not find held; a load runs the library's constructors, which may
// register its clean-up, and an unload frees the places of its handlers, so
// both move the exit teardown. A load is a step into the library it loads,
// which a fork that it outlasts leaves midway.

extern "C" void* qxdynlib_load(const char* fileName, int flags, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    const qxdynlib::ExitGate::PlatformCall step(qxdynlib::ExitGate::PlatformCall::Teardown::moves,
                                                qxdynlib::ExitGate::libraryNamed(fileName));
    if (!step.admitted()) {
        return qxdynlib::ExitGate::refused<void*>(status);
    }
    void* handle = dlopen(fileName, flags);
    if (handle == nullptr) {
        TAMSA_STATUS_AS(status, "qxdynlib_debug", qxkoreerr_invalidParameter)
            .add("debug", "failed to qxdynlib_load library")
            .add("path", fileName)
            .loaderError(dlerror());
        dlerror();
    }
    return handle;
}

extern "C" void* qxdynlib_getSymbol(void* handle, const char* symbolName, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    const qxdynlib::ExitGate::PlatformCall step;
    if (!step.admitted()) {
        return qxdynlib::ExitGate::refused<void*>(status);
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

// A refused unload leaves the library loaded to the end of the process.
extern "C" int qxdynlib_unload(void* handle) {
    const qxdynlib::ExitGate::PlatformCall step(qxdynlib::ExitGate::PlatformCall::Teardown::moves);
    return step.admitted() ? dlclose(handle) : 0;
}
