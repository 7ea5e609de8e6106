/*
 * Finds where a device sits: the containing slot and chassis are opened as new handles that the
 * returned wrappers own and close.
 */
#include "config/vpxi/Device.h"

#include "config/vpxi/Chassis.h"
#include "config/vpxi/Slot.h"

namespace qxvpxi {

Slot Device::getContainingSlot() { return Slot(library(), openContainingItem(QXVPXI_CONTAINING_SLOT)); }

Chassis Device::getContainingChassis() {
  return Chassis(library(), openContainingItem(QXVPXI_CONTAINING_CHASSIS));
}

PxiDeviceAddress Device::getAddress() {
  // Each read is a separate call with its own status, so the first failure throws and no partial
  // address is returned.
  const uint32_t function = getU32Attribute(QXVPXI_ATTR_PCI_FUNCTION);
  const uint32_t device = getU32Attribute(QXVPXI_ATTR_PCI_DEVICE);
  const uint32_t bus = getU32Attribute(QXVPXI_ATTR_PCI_BUS);
  return PxiDeviceAddress{0, bus, device, function};
}

uint32_t Device::getU32(uint32_t id) { return getU32Attribute(id); }

std::string Device::getString(uint32_t id) { return getStringAttribute(id); }

}  // namespace qxvpxi
