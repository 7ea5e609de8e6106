/*
 * Wraps a chassis handle: attribute reads go through Item, and the slot and trigger bridge lists
 * hold wrappers owning their own handles.
 */
#include "config/vpxi/Chassis.h"

namespace qxvpxi {

uint32_t Chassis::getU32(uint32_t id) { return getU32Attribute(id); }

std::string Chassis::getString(uint32_t id) { return getStringAttribute(id); }

std::vector<Slot> Chassis::getSlots() { return listItems<Slot>(QXVPXI_CONTAINER_SLOTS); }

std::vector<TriggerBridge> Chassis::getTriggerBridges() {
  return listItems<TriggerBridge>(QXVPXI_CONTAINER_TRIGGER_BRIDGES);
}

}  // namespace qxvpxi
