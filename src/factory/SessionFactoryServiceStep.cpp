// "system" is the local service, opened as "sync://localhost/system"; any
// valid "sync://" name opens a time-reference session on that name, and one
// that is not valid is refused as such, never looked up as an alias.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "support/utils.h"
#include "tidex/TidexSession.h"
#include "tidex/TidexUri.h"

namespace tamsa {

std::unique_ptr<Session> createServiceSession(const char* resourceName) {
    if (compareCaseFolded(resourceName, "system") == 0)
        return createTidexSession("sync://localhost/system");
    // The session's parse of an invalid name fails with the parser's status.
    if (TidexUri::hasSyncScheme(resourceName))
        return createTidexSession(resourceName);
    return nullptr;
}

} // namespace tamsa
