#include "config/SerialNumberAttributeProvider.h"

#include <string>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void SerialNumberAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&,
                                            cJSON* persistent, cJSON*)
{
    if (iterator == nullptr) {
        addMemberWhenAbsent(persistent, "serial_number", cJSONUtils::createString(""));
        return;
    }
    std::string serialNumber;
    iterator->getDeviceStringProperty("serialNumber", serialNumber);
    setOrReplaceString(persistent, "serial_number", serialNumber);
}

}  // namespace qxjsonconfig
