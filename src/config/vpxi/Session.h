// A session of the chassis-query library: the way in to the PXI system.
#pragma once

#include <cstdint>
#include <vector>

#include "config/vpxi/Chassis.h"
#include "config/vpxi/Device.h"
#include "config/vpxi/Item.h"

namespace qxvpxi {

class Session : public Item {
 public:
  // Opens a session of the given interface version (the program asks for 1).
  Session(VPXILibrary* library, uint32_t version);

  virtual Device openDeviceByAddress(const PxiDeviceAddress& address);
  virtual Chassis openChassisByNumber(uint32_t number);
  virtual std::vector<Chassis> getChassis();
  virtual uint32_t getU32(uint32_t id);
  virtual std::string getString(uint32_t id);
  virtual uint32_t waitForInvalidation(uint32_t value);
  virtual void cancelWaitForInvalidation();
};

}  // namespace qxvpxi
