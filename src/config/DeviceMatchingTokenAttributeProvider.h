#pragma once

// Run-time "device_matching_token": the device's name on the driver side;
// the empty string for a device that is not enumerated.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class DeviceMatchingTokenAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
