// A trigger bridge of a PXI chassis.
#pragma once

#include "config/vpxi/Item.h"

namespace qxvpxi {

class Chassis;

class TriggerBridge : public Item {
 public:
  TriggerBridge(VPXILibrary* library, qxvpxi_Handle handle) noexcept : Item(library, handle) {}

  virtual uint32_t getU32(uint32_t id);
  virtual std::string getString(uint32_t id);
  virtual Chassis getChassis();
};

}  // namespace qxvpxi
