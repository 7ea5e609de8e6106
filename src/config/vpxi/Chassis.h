// A PXI chassis with its slots and trigger bridges.
#pragma once

#include <vector>

#include "config/vpxi/Item.h"
#include "config/vpxi/Slot.h"
#include "config/vpxi/TriggerBridge.h"

namespace qxvpxi {

class Chassis : public Item {
 public:
  Chassis(VPXILibrary* library, qxvpxi_Handle handle) noexcept : Item(library, handle) {}

  virtual uint32_t getU32(uint32_t id);
  virtual std::string getString(uint32_t id);
  virtual std::vector<Slot> getSlots();
  virtual std::vector<TriggerBridge> getTriggerBridges();
};

}  // namespace qxvpxi
