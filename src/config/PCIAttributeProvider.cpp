/*
 * Turns the PCI bus properties of an enumerated device into members of its two attribute objects.
 * The persistent half fills in what is absent, so a stored identity wins over a newly read one,
 * while the run-time half reads into locals first and then overwrites. A null iterator skips the
 * reads, and the locals' starting values are written instead.
 */
#include "config/PCIAttributeProvider.h"

#include <boost/numeric/conversion/cast.hpp>

#include <cstdint>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void PCIAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData&, cJSON* persistent,
                                   cJSON* runtime)
{
    providePersistent(iterator, persistent);
    provideRuntime(iterator, runtime);
}

void PCIAttributeProvider::providePersistent(DeviceIteratorInterface* iterator, cJSON* persistent)
{
    const bool hasDeviceId = hasMember(persistent, "device_id");
    const bool hasSubsystemId = hasMember(persistent, "subsystem_id");
    // With both members stored, the bus is not read for them, so a failing property read cannot
    // disturb this step.
    if (hasDeviceId && hasSubsystemId) {
        return;
    }
    // One missing member is enough to have both properties read; the stored one still stays as it
    // is.
    uint32_t deviceId = 0;
    uint32_t subsystemId = 0;
    if (iterator != nullptr) {
        iterator->getBusU32Property("pciDeviceID", deviceId);
        iterator->getBusU32Property("pciSubsystemID", subsystemId);
    }
    if (!hasDeviceId) {
        addMember(persistent, "device_id", cJSONUtils::createNumber(deviceId));
    }
    if (!hasSubsystemId) {
        addMember(persistent, "subsystem_id", cJSONUtils::createNumber(subsystemId));
    }
}

void PCIAttributeProvider::provideRuntime(DeviceIteratorInterface* iterator, cJSON* runtime)
{
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
    // The -1 survives only without an iterator: an enumerated device ends with the width that was
    // read, even 0.
    int32_t linkWidth = -1;
    int32_t maxLinkWidth = -1;
    if (iterator != nullptr) {
        iterator->getBusU32Property("pciBusNumber", bus);
        iterator->getBusU32Property("pciDeviceNumber", device);
        iterator->getBusU32Property("pciFunctionNumber", function);
        // Read as unsigned because the getter fills a uint32_t. A width above 2147483647 makes
        // numeric_cast throw, and the run-time object then keeps its old members.
        uint32_t width = 0;
        uint32_t maxWidth = 0;
        iterator->getBusU32Property("pcieLinkWidth", width);
        iterator->getBusU32Property("pcieMaxLinkWidth", maxWidth);
        // Both are checked before anything is written.
        linkWidth = boost::numeric_cast<int32_t>(width);
        maxLinkWidth = boost::numeric_cast<int32_t>(maxWidth);
    }
    setOrReplaceUInt(runtime, "pci_bus", bus);
    setOrReplaceUInt(runtime, "pci_device", device);
    setOrReplaceUInt(runtime, "pci_function", function);
    setOrReplaceInt(runtime, "pci_link_width", linkWidth);
    setOrReplaceInt(runtime, "pci_max_link_width", maxLinkWidth);
}

}  // namespace qxjsonconfig
