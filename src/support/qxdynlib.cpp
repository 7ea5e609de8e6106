#include "support/qxdynlib.h"

#include <dlfcn.h>

#include <string>

#include "support/Raise.h"

namespace {

// The device-access layer's code for an unusable library or symbol.
constexpr int32_t qxkoreerr_invalidParameter = -52005;

// The loader's message for the last failure of this thread; reading it also
// clears it, so a later failure never reports a stale text.
std::string takeLoaderMessage() {
    const char* message = dlerror();
    return message != nullptr ? std::string(message) : std::string();
}

}  // namespace

extern "C" void* qxdynlib_load(const char* fileName, int flags, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    void* handle = dlopen(fileName, flags);
    if (handle == nullptr) {
        const std::string message = takeLoaderMessage();
        TAMSA_STATUS_AS(status, "qxdynlib_debug", qxkoreerr_invalidParameter)
            .add("debug", "failed to qxdynlib_load library")
            .add("path", fileName)
            .loaderError(message.c_str());
    }
    return handle;
}

extern "C" void* qxdynlib_getSymbol(void* handle, const char* symbolName, qxerr_Status* status) {
    if (status->code < 0) {
        return nullptr;
    }
    takeLoaderMessage();
    void* address = dlsym(handle, symbolName);
    if (address == nullptr) {
        const std::string message = takeLoaderMessage();
        TAMSA_STATUS_AS(status, "qxdynlib_debug", qxkoreerr_invalidParameter)
            .add("debug", "failed to get symbol")
            .add("qxdynlib_symbol", symbolName)
            .loaderError(message.c_str());
    }
    return address;
}

extern "C" int qxdynlib_unload(void* handle) { return dlclose(handle); }
