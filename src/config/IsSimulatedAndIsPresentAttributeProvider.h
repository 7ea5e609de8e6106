#pragma once

// Persistent "simulated" (false unless the file says otherwise) and run-time
// "is_present": true when enumerated, otherwise the stored "simulated", so
// a simulated device is present without being found.

#include "config/GenericFileBackedAttributeProvider.h"

namespace qxjsonconfig {

class IsSimulatedAndIsPresentAttributeProvider : public GenericFileBackedAttributeProvider<bool> {
public:
    IsSimulatedAndIsPresentAttributeProvider() : GenericFileBackedAttributeProvider<bool>("simulated", false) {}

    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
