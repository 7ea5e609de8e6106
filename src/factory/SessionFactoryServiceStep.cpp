// "system" is the local service, opened as "sync://localhost/system"; any
// valid "sync://" name opens a time-reference session on that name.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "support/utils.h"
#include "tidex/TidexSession.h"
#include "tidex/TidexUri.h"

namespace tamsa {

std::unique_ptr<Session> createServiceSession(const char* resourceName) {
    if (compareCaseFolded(resourceName, "system") == 0)
        return createTidexSession("sync://localhost/system");
    if (TidexUri::isValid(resourceName))
        return createTidexSession(resourceName);
    return nullptr;
}

} // namespace tamsa
