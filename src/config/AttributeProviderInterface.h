#pragma once

// Fills one device's persistent and run-time attribute objects during the
// configuration merge. The iterator stands on the device, or is NULL for a
// device known only from the file. Nothing passed in is owned.

struct cJSON;

namespace qxjsonconfig {

class ConfigurationData;
class DeviceIteratorInterface;

class AttributeProviderInterface {
public:
    virtual ~AttributeProviderInterface() = default;

    virtual void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                         cJSON* runtime) = 0;
};

}  // namespace qxjsonconfig
