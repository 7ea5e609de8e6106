/*
 * Supplies the base session's fallback bodies, generated from the operation list: an operation
 * that a derived class does not override raises an error carrying its own name, while the self
 * test succeeds.
 */
#include "api/Session.h"

#include <cstring>

#include "support/Raise.h"

namespace tamsa {

Session::~Session() = default;

// The defaults read none of their arguments. Their raising sites are the
// lines of the operation list.
#define TAMSA_SESSION_DEFAULT_FEATURE(name, params)                                  \
    void Session::name(TAMSA_PARAM_TYPES(params)) {                                  \
        TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", #name).raise();        \
    }
#define TAMSA_SESSION_DEFAULT_ATTRIBUTE(name, params)                                \
    void Session::name(TAMSA_PARAM_TYPES(params)) {                                  \
        TAMSA_RAISE(tamsaerr_nsupAttr).add("func", #name).raise();                   \
    }
// Both expand to nothing: selfTest is written by hand below, and required operations are pure
// virtual.
#define TAMSA_SESSION_DEFAULT_SELFTEST(name, params)
#define TAMSA_SESSION_DEFAULT_REQUIRED(name, params)
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_SESSION_DEFAULT_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION

void Session::selfTest(ViInt16* testResult, ViChar* testMessage) {
    // Tested before either write, so a failing call leaves both outputs unchanged.
    if (testResult == nullptr || testMessage == nullptr) {
        TAMSA_RAISE(tamsaerr_invParameter).raise();
    }
    *testResult = 0;
    // strncpy fills all 256 bytes, here 16 characters and 240 NULs, so the caller's buffer must
    // hold that many.
    std::strncpy(testMessage, "Self test passed", 256);
}

}  // namespace tamsa
