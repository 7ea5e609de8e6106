/*
 * Writes a fixed model name to the run-time object; the number is also 410, so the name alone
 * tells it from the PXI-410.
 */
#include "config/Pxi410hAttributeProvider.h"

#include "config/ModelAttributes.h"

namespace tamsacfx {

void Pxi410hAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*, qxjsonconfig::ConfigurationData&,
                                       cJSON*, cJSON* runtime)
{
    provideModel(runtime, "QX PXI-410H", 410);
}

}  // namespace tamsacfx
