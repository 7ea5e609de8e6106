// A PXI device: its location in the chassis and on the PCI bus.
#pragma once

#include "config/vpxi/Item.h"

namespace qxvpxi {

class Slot;
class Chassis;

class Device : public Item {
 public:
  Device(VPXILibrary* library, qxvpxi_Handle handle) noexcept : Item(library, handle) {}

  virtual Slot getContainingSlot();
  virtual Chassis getContainingChassis();
  // {0, bus, device, function}, read function first.
  virtual PxiDeviceAddress getAddress();
  virtual uint32_t getU32(uint32_t id);
  virtual std::string getString(uint32_t id);
};

}  // namespace qxvpxi
