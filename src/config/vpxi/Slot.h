// A slot of a PXI chassis and the devices in it.
#pragma once

#include <vector>

#include "config/vpxi/Device.h"
#include "config/vpxi/Item.h"

namespace qxvpxi {

class Chassis;

class Slot : public Item {
 public:
  Slot(VPXILibrary* library, qxvpxi_Handle handle) noexcept : Item(library, handle) {}

  virtual uint32_t getU32(uint32_t id);
  virtual std::string getString(uint32_t id);
  virtual std::vector<Device> getDevices();
  virtual Chassis getChassis();
};

}  // namespace qxvpxi
