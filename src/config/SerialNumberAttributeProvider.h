#pragma once

// Persistent "serial_number": the enumerated device's "serialNumber" device
// property, replacing what was stored; the empty string for a stored device
// that has none.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class SerialNumberAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
