/*
 * Answers string and number queries from one shared JSON object. The device getters forward to the
 * bus getters, so a name gives the same value through either group.
 */
#include "config/JsonPropertiesDeviceIterator.h"

#include "config/ConfigurationHelper.h"
#include "support/cJSONUtils.h"

namespace tamsacfx {

void JsonPropertiesDeviceIterator::getBusStringProperty(const char* name, std::string& value)
{
    value = cJSONUtils::getString(cJSONUtils::getObjectItem(properties.get(), name));
}

void JsonPropertiesDeviceIterator::getBusU32Property(const char* name, uint32_t& value)
{
    // The result replaces what the caller had in value, so a default set beforehand is lost.
    value = qxjsonconfig::getJsonUint32(properties.get(), name);
}

void JsonPropertiesDeviceIterator::getDeviceStringProperty(const char* name, std::string& value)
{
    getBusStringProperty(name, value);
}

void JsonPropertiesDeviceIterator::getDeviceU32Property(const char* name, uint32_t& value)
{
    getBusU32Property(name, value);
}

}  // namespace tamsacfx
