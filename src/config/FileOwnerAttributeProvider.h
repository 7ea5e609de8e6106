#pragma once

// Persistent "file_owner": the user who owns the file that describes an
// enumerated simulated device, replacing what was stored, as the file may
// be made again by another user. Devices the system reports get none, and
// a stored device keeps what it has: the owner of a device whose file is
// gone is what the configuration bounds its record by.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class FileOwnerAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
};

}  // namespace qxjsonconfig
