/*
 * Declares a provider without state of its own, called through the same interface as the other
 * attribute providers, whose answer depends on no device.
 */
#pragma once

// Run-time "supports_firmware_update": false for every device.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace tamsacfx {

class FirmwareAttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;
};

}  // namespace tamsacfx
