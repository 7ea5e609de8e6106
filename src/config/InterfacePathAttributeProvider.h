#pragma once

// Run-time "interface_path": what a session opens to reach the device; the
// empty string for a device that is not enumerated.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class InterfacePathAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
