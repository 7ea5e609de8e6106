#pragma once

// The one interface between the C functions and whatever stands behind a
// handle. Every operation returns nothing and reports failure by throwing
// qxerr::Exception. The operations come from SessionOperations.def, in its
// order; derived classes append their own after them.

#include <chrono>
#include <cstdint>
#include <string>

#include "api/SessionOperations.h"
#include "tamsa.h"

#define TAMSA_SESSION_DECL_FEATURE(name, params) virtual void name(TAMSA_PARAM_DECLS(params));
#define TAMSA_SESSION_DECL_ATTRIBUTE(name, params) virtual void name(TAMSA_PARAM_DECLS(params));
#define TAMSA_SESSION_DECL_SELFTEST(name, params) virtual void name(TAMSA_PARAM_DECLS(params));
#define TAMSA_SESSION_DECL_REQUIRED(name, params) virtual void name(TAMSA_PARAM_DECLS(params)) = 0;

namespace tamsa {

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    virtual ~Session();

#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_SESSION_DECL_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION

    // Called by tamsa_close once the handle is gone, before the registry
    // lets its reference go; a call still in flight may keep the session a
    // while yet. What must not outlive the handle ends here. Nothing by
    // default.
    virtual void handleClosed() noexcept {}

    // Called by the exit's teardown, which holds the last reference, before
    // it lets that go: takes by `until` the locks that the destruction
    // shares with other sessions' calls, and keeps them for it. False,
    // holding none, where another thread held one until then: the session
    // is then left alive as it is. Nothing to take by default.
    virtual bool holdForEnd(std::chrono::steady_clock::time_point until) noexcept {
        static_cast<void>(until);
        return true;
    }

    // The handle under which the session is registered; 0 until then.
    uint32_t id = 0;
    // Set by the sessions bound to a module.
    bool hasDevice = false;
};

}  // namespace tamsa
