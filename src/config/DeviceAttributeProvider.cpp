/*
 * Runs the base provider, then passes the same four arguments on to at most one of three model
 * providers held as members.
 */
#include "config/DeviceAttributeProvider.h"

#include <cstdint>

#include "config/ConfigurationHelper.h"
#include "config/ProviderJson.h"

namespace tamsacfx {

void DeviceAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface* iterator,
                                      qxjsonconfig::ConfigurationData& data, cJSON* persistent, cJSON* runtime)
{
    PXIAttributeProvider::provide(iterator, data, persistent, runtime);
    // Tested after the base call, so an id which that call stores counts too; without one, no
    // model is chosen.
    if (!qxjsonconfig::hasMember(persistent, "device_id")) {
        return;
    }
    // Not null at the call below: each case sets it and the default returns.
    qxjsonconfig::AttributeProviderInterface* model = nullptr;
    switch (qxjsonconfig::getJsonUint32(persistent, "device_id")) {
    case 0x5A31: model = &pxie220t_; break;
    case 0x5B51: model = &pxi410_; break;
    case 0x5B52: model = &pxi410h_; break;
    default: return;
    }
    model->provide(iterator, data, persistent, runtime);
}

}  // namespace tamsacfx
