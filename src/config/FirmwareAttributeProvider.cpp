/*
 * Writes one constant to the run-time object and reads none of its arguments, so a null iterator
 * does no harm.
 */
#include "config/FirmwareAttributeProvider.h"

#include "config/ProviderJson.h"

namespace tamsacfx {

void FirmwareAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*, qxjsonconfig::ConfigurationData&,
                                        cJSON*, cJSON* runtime)
{
    qxjsonconfig::setOrReplaceBool(runtime, "supports_firmware_update", false);
}

}  // namespace tamsacfx
