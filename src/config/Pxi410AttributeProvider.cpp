/*
 * Writes a fixed model name and number to the run-time object, whatever the device or the stored
 * attributes say.
 */
#include "config/Pxi410AttributeProvider.h"

#include "config/ModelAttributes.h"

namespace tamsacfx {

void Pxi410AttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*, qxjsonconfig::ConfigurationData&,
                                      cJSON*, cJSON* runtime)
{
    provideModel(runtime, "QX PXI-410", 410);
}

}  // namespace tamsacfx
