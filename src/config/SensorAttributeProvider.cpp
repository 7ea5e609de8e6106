/*
 * Fills the run-time object with fixed values for a single sensor, without consulting the device
 * or the stored data.
 */
#include "config/SensorAttributeProvider.h"

#include <limits>

#include "config/ProviderJson.h"

namespace tamsacfx {

void SensorAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*, qxjsonconfig::ConfigurationData&,
                                      cJSON*, cJSON* runtime)
{
    // NaN compares unequal even to itself, so a reader has to test for it with isnan.
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    // The count must match the numbered keys below, whose suffixes start at 0.
    qxjsonconfig::setOrReplaceInt(runtime, "temperature_sensor_count", 1);
    qxjsonconfig::setOrReplaceString(runtime, "temperature_sensor_name_0", "TempSensor1");
    qxjsonconfig::setOrReplaceDouble(runtime, "temperature_sensor_lower_critical_0", unknown);
    qxjsonconfig::setOrReplaceDouble(runtime, "temperature_sensor_upper_critical_0", unknown);
    qxjsonconfig::setOrReplaceInt(runtime, "temperature_sensor_health_state_0", -1);
}

}  // namespace tamsacfx
