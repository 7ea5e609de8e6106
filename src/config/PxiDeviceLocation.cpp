/*
 * Finds a device's slot in two steps: its PCI address is read from the iterator, then a session
 * opens the device at that address and reports chassis and slot.
 */
#include "config/PxiDeviceLocation.h"

#include "config/DeviceIteratorInterface.h"
#include "config/vpxi/Device.h"
#include "config/vpxi/Session.h"

namespace qxjsonconfig {

PxiDeviceAddress readPxiDeviceAddress(DeviceIteratorInterface& iterator)
{
    // The first member stays 0, as no property is read for it.
    PxiDeviceAddress address{0, 0, 0, 0};
    iterator.getBusU32Property("pciBusNumber", address.bus);
    iterator.getBusU32Property("pciDeviceNumber", address.device);
    iterator.getBusU32Property("pciFunctionNumber", address.function);
    return address;
}

PxiChassisAndSlot queryPxiChassisAndSlot(qxvpxi::Session& session, const PxiDeviceAddress& address)
{
    qxvpxi::Device device = session.openDeviceByAddress(address);
    // The cast turns 0xFFFFFFFF into -1, which PXIAliasFactory rejects along with other numbers
    // below 1.
    const auto chassis = static_cast<int32_t>(device.getU32Attribute(QXVPXI_ATTR_CHASSIS_NUMBER));
    const auto slot = static_cast<int32_t>(device.getU32Attribute(QXVPXI_ATTR_SLOT_NUMBER));
    return {chassis, slot};
}

}  // namespace qxjsonconfig
