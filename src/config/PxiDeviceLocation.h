#pragma once

// What the PXI provider and the PXI alias factory ask the chassis-query
// library about an enumerated device.

#include <cstdint>

#include "config/vpxi/qxvpxi.h"

namespace qxvpxi {
class Session;
}

namespace qxjsonconfig {

class DeviceIteratorInterface;

struct PxiChassisAndSlot {
    int32_t chassis;
    int32_t slot;
};

// {0, bus, device, function} from the iterator's bus properties; a property
// that cannot be read throws.
PxiDeviceAddress readPxiDeviceAddress(DeviceIteratorInterface& iterator);

// Opens the device at the address, reads its chassis (0x1000) and slot
// (0x2008) numbers as signed values and closes it again; a negative status
// of the library is thrown as qxerr::Exception.
PxiChassisAndSlot queryPxiChassisAndSlot(qxvpxi::Session& session, const PxiDeviceAddress& address);

}  // namespace qxjsonconfig
