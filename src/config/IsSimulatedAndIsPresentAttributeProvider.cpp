/*
 * Settles the stored flag first, then derives the run-time presence from it.
 */
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"

namespace qxjsonconfig {

void IsSimulatedAndIsPresentAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData& data,
                                                       cJSON* persistent, cJSON* runtime)
{
    // This must come before the lookup below, which then finds the member even when the file
    // lacked it.
    GenericFileBackedAttributeProvider<bool>::provide(iterator, data, persistent, runtime);
    const bool present = iterator != nullptr || cJSONUtils::getBool(cJSONUtils::getObjectItem(persistent, key()));
    setOrReplaceBool(runtime, "is_present", present);
}

}  // namespace qxjsonconfig
