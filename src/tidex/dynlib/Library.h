#pragma once

#include "support/ExitGate.h"
#include "tidex/dynlib/LibraryInterface.h"

namespace qxtidex::dynlib {

// The entry points resolved from the loaded library, in resolving order.
// The forwarders do not test for NULL: a successful load resolved them all.
// The binding does not own the library. Each call is a step into the
// library (ExitGate): once the process's exit has cleaned up its sessions,
// a forwarder on another thread calls nothing.
class Library : public LibraryInterface {
public:
    // The table the loader fills, entry k for functionNames[k].
    void** entryPoints() noexcept { return entries; }

#define QXTDMAPI_INDEX(name, result, parameters, arguments) index_##name,
    enum Index { QXTDMAPI_FUNCTIONS(QXTDMAPI_INDEX) };
#undef QXTDMAPI_INDEX

#define QXTDMAPI_DEFINE(name, result, parameters, arguments)                                    \
    bool has_##name() const override { return entries[index_##name] != nullptr; }              \
    result name parameters override {                                                          \
        const qxdynlib::ExitGate::PlatformCall call(firstSteps_);                              \
        return call.admitted() ? reinterpret_cast<qxtdmapi_##name##_t>(entries[index_##name]) arguments \
                               : qxdynlib::ExitGate::refused<result> arguments;               \
    }
    QXTDMAPI_FUNCTIONS(QXTDMAPI_DEFINE)
#undef QXTDMAPI_DEFINE

private:
    void* entries[kFunctionCount] = {};
    qxdynlib::ExitGate::FirstSteps firstSteps_{qxdynlib::ExitGate::Library::client};
};

} // namespace qxtidex::dynlib
