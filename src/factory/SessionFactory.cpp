/*
 * Tries a resource name against the test name, then the service step, then the device step. The
 * first session obtained ends the search, and an exception from a step goes straight to the
 * caller.
 */
#include "factory/SessionFactory.h"

#include <string_view>

#include "api/Globals.h"
#include "api/Session.h"
#include "factory/SessionFactorySteps.h"
#include "support/Raise.h"
#include "support/utils.h"

namespace tamsa {

namespace {
constexpr std::string_view kTestResourceName = "SyncTestInternal___";
}  // namespace

std::unique_ptr<Session> createSession(const char* resourceName) {
    if (compareCaseFolded(resourceName, kTestResourceName) == 0) {
        return getTestSessionFactory()(nullptr);
    }
    if (std::unique_ptr<Session> session = createServiceSession(resourceName)) {
        return session;
    }
    // There is no null result to test after this last step, which returns a session or throws.
    return createDeviceSession(resourceName);
}

void raiseUnknownResourceName(const char* resourceName) {
    TAMSA_RAISE(tamsaerr_deviceNotFound)
        .add("msg", "createSession unknown resource name")
        .add("resourceName", resourceName)
        .raise();
}

}  // namespace tamsa
