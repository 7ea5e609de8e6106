#include "config/SerialNumberAttributeProvider.h"

#include <cjson/cJSON.h>

#include <string>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void SerialNumberAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&,
                                            cJSON* persistent, cJSON*)
{
    if (iterator == nullptr) {
        // The sessions read a stored serial number as text: a record that
        // holds one of another type cannot be read.
        if (const cJSON* stored = cJSON_GetObjectItem(persistent, "serial_number"); stored != nullptr) {
            cJSONUtils::getString(stored);
            return;
        }
        addMemberWhenAbsent(persistent, "serial_number", cJSONUtils::createString(""));
        return;
    }
    std::string serialNumber;
    iterator->getDeviceStringProperty("serialNumber", serialNumber);
    setOrReplaceString(persistent, "serial_number", serialNumber);
}

}  // namespace qxjsonconfig
