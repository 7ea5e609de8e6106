/*
 * Reads a trigger bridge's attributes through Item and opens the chassis holding it as a
 * separately owned handle.
 */
#include "config/vpxi/TriggerBridge.h"

#include "config/vpxi/Chassis.h"

namespace qxvpxi {

uint32_t TriggerBridge::getU32(uint32_t id) { return getU32Attribute(id); }

std::string TriggerBridge::getString(uint32_t id) { return getStringAttribute(id); }

Chassis TriggerBridge::getChassis() { return Chassis(library(), openContainingItem(QXVPXI_CONTAINING_CHASSIS)); }

}  // namespace qxvpxi
