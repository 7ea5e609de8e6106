/*
 * Writes the same two values into the runtime object on each call; iterator and data go unused, so
 * a null iterator works too.
 */
#include "config/CalibrationAttributeProvider.h"

#include "config/ProviderJson.h"

namespace tamsacfx {

void CalibrationAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*,
                                           qxjsonconfig::ConfigurationData&, cJSON*, cJSON* runtime)
{
    qxjsonconfig::setOrReplaceBool(runtime, "supports_external_calibration_write", false);
    qxjsonconfig::setOrReplaceInt(runtime, "recommended_external_calibration_interval", 12);
}

}  // namespace tamsacfx
