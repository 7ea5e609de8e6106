/*
 * Lists a slot's devices and opens its chassis as separately owned wrappers; returning Chassis by
 * value needs its full definition here.
 */
#include "config/vpxi/Slot.h"

#include "config/vpxi/Chassis.h"

namespace qxvpxi {

uint32_t Slot::getU32(uint32_t id) { return getU32Attribute(id); }

std::string Slot::getString(uint32_t id) { return getStringAttribute(id); }

std::vector<Device> Slot::getDevices() { return listItems<Device>(QXVPXI_CONTAINER_DEVICES); }

Chassis Slot::getChassis() { return Chassis(library(), openContainingItem(QXVPXI_CONTAINING_CHASSIS)); }

}  // namespace qxvpxi
