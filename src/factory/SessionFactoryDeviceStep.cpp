// Stands until the device configuration provides the step: no name is a
// configured device.
#include "factory/SessionFactory.h"
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"

namespace tamsa {

std::unique_ptr<Session> createDeviceSession(const char* resourceName) { raiseUnknownResourceName(resourceName); }

}  // namespace tamsa
