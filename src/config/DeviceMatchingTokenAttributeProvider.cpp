/*
 * Adds one run-time string, asked of the iterator where there is one.
 */
#include "config/DeviceMatchingTokenAttributeProvider.h"

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void DeviceMatchingTokenAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&, cJSON*,
                                                   cJSON* runtime)
{
    // An iterator passed here must stand on a device, not at its end; a null one is never
    // dereferenced.
    addMember(runtime, "device_matching_token",
              cJSONUtils::createString(iterator != nullptr ? iterator->getDeviceMatchingToken() : std::string()));
}

}  // namespace qxjsonconfig
