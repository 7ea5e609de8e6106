#pragma once

// Names a device that is enumerated for the first time.

#include <string>

namespace qxjsonconfig {

class ConfigurationData;
class DeviceIteratorInterface;

class AliasFactoryInterface {
public:
    virtual ~AliasFactoryInterface() = default;

    // The iterator stands on the new device; the data holds every device
    // stored or merged so far, whose aliases the new one must not repeat.
    virtual std::string makeAlias(DeviceIteratorInterface& iterator, ConfigurationData& data) = 0;
};

}  // namespace qxjsonconfig
