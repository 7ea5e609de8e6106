/*
 * Hands provideModel the run-time object with a fixed name and number; the other arguments go
 * unused.
 */
#include "config/Pxie220tAttributeProvider.h"

#include "config/ModelAttributes.h"

namespace tamsacfx {

void Pxie220tAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface*, qxjsonconfig::ConfigurationData&,
                                        cJSON*, cJSON* runtime)
{
    provideModel(runtime, "QX PXIe-220T", 220);
}

}  // namespace tamsacfx
