// Devices of the machine's device configuration, through the process-wide
// cache.
#include "factory/SessionFactorySteps.h"

#include "api/Session.h"
#include "factory/DeviceLookup.h"
#include "factory/ProcessConfigurationCache.h"

namespace tamsa {

std::unique_ptr<Session> createDeviceSession(const char* resourceName) {
    return openConfiguredDevice(resourceName, ProcessConfigurationCache::instance());
}

}  // namespace tamsa
