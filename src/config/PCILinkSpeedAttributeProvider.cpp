/*
 * Reads the current and maximum PCI Express transfer rates of a device and writes each as a small
 * index into the run-time object. Without an iterator both rates stay 0, which the mapping turns
 * into -1.
 */
#include "config/PCILinkSpeedAttributeProvider.h"

#include <cstdint>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"

namespace tamsacfx {

namespace {

// Only the low byte carries the rate code.
int32_t linkSpeed(uint32_t rate)
{
    // For example, 0x0103 is masked to 3 and gives 2, while 0x0100 is masked to 0 and gives -1.
    switch (rate & 0xFFu) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return -1;
    }
}

} // namespace

void PCILinkSpeedAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface* iterator,
                                            qxjsonconfig::ConfigurationData&, cJSON*, cJSON* runtime)
{
    uint32_t rate = 0;
    uint32_t maxRate = 0;
    if (iterator != nullptr) {
        iterator->getBusU32Property("pcieTransferRate", rate);
        iterator->getBusU32Property("pcieMaxTransferRate", maxRate);
    }
    qxjsonconfig::setOrReplaceInt(runtime, "pci_link_speed", linkSpeed(rate));
    qxjsonconfig::setOrReplaceInt(runtime, "pci_link_speed_max", linkSpeed(maxRate));
}

}  // namespace tamsacfx
