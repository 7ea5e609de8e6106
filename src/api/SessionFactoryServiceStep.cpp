// Stands until the time-reference service client provides the step: no
// name opens a time-reference session.
#include "api/SessionFactorySteps.h"

#include "api/Session.h"

namespace tamsa {

std::unique_ptr<Session> createServiceSession(const char*) { return nullptr; }

}  // namespace tamsa
