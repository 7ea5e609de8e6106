/*
 * Extends the PCI attributes with a device's chassis and slot and with the bus address it was last
 * seen at. The base class writes first; then the stored chassis and slot are read, replaced by a
 * query when the device is enumerated, and written back. One session opened in the constructor
 * serves the queries, and without it an enumerated device gets -1 for both numbers.
 */
#include "config/PXIAttributeProvider.h"

#include <cjson/cJSON.h>

#include <exception>

#include "config/ConfigurationHelper.h"
#include "config/DeviceIteratorInterface.h"
#include "config/PxiDeviceLocation.h"
#include "config/ProviderJson.h"
#include "config/SimulatedToken.h"
#include "config/vpxi/Session.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

namespace {

// The stored number, or -1 when the object has none.
int32_t storedNumber(const cJSON* persistent, const char* name)
{
    const cJSON* member = cJSON_GetObjectItem(persistent, name);
    return member != nullptr ? getJsonInt32(member) : -1;
}

// The order matters: provide stores the bus under index 0 and the device under index 1.
constexpr const char* kStoredLocation[] = {"pci_bus_number", "pci_device_number"};

bool isSimulated(DeviceIteratorInterface& iterator)
{
    return isSimulatedToken(iterator.getPersistentToken());
}

} // namespace

PXIAttributeProvider::PXIAttributeProvider(qxvpxi::VPXILibrary* library)
{
    if (library == nullptr) {
        return;
    }
    // A session that cannot be opened does not fail construction; session_ stays empty, and
    // queryChassisAndSlot tests for that.
    try {
        session_ = std::make_unique<qxvpxi::Session>(library, 1);
    } catch (const std::exception&) {
        session_.reset();
    }
}

// Defined here because unique_ptr needs the complete Session type to delete it, and the header
// only declares that class.
PXIAttributeProvider::~PXIAttributeProvider() = default;

void PXIAttributeProvider::provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                                   cJSON* runtime)
{
    PCIAttributeProvider::provide(iterator, data, persistent, runtime);
    // Read before the writes below, since these are the values kept when there is no iterator.
    int32_t chassis = storedNumber(persistent, "pxi_chassis_number");
    int32_t slot = storedNumber(persistent, "pxi_slot_number");
    if (iterator != nullptr) {
        queryChassisAndSlot(*iterator, chassis, slot);
    }
    setOrReplaceInt(persistent, "pxi_chassis_number", chassis);
    setOrReplaceInt(persistent, "pxi_slot_number", slot);
    // Where a module was last enumerated: its place stays its own while it
    // is away. A simulated device's file says where it is at every pass.
    if (iterator != nullptr && !isSimulated(*iterator)) {
        const PxiDeviceAddress address = readPxiDeviceAddress(*iterator);
        setOrReplaceUInt(persistent, kStoredLocation[0], address.bus);
        setOrReplaceUInt(persistent, kStoredLocation[1], address.device);
        return;
    }
    for (const char* name : kStoredLocation) {
        // Reached without an iterator and for simulated devices. An absent member stays absent, so
        // no address is made up for a device that never stored one.
        if (hasMember(persistent, name)) {
            setOrReplaceUInt(persistent, name, getJsonUint32(persistent, name));
        }
    }
}

void PXIAttributeProvider::queryChassisAndSlot(DeviceIteratorInterface& iterator, int32_t& chassis, int32_t& slot)
{
    // Drops the stored numbers the caller passed in, so an enumerated device that cannot be placed
    // does not keep an outdated slot.
    chassis = -1;
    slot = -1;
    // A simulated device is at no slot, whatever its file says.
    if (!session_ || isSimulated(iterator)) {
        return;
    }
    // Outside the try block: a bus property that cannot be read throws to the caller, whereas a
    // failed query below ends as -1 for both numbers.
    const PxiDeviceAddress address = readPxiDeviceAddress(iterator);
    try {
        const PxiChassisAndSlot location = queryPxiChassisAndSlot(*session_, address);
        chassis = location.chassis;
        slot = location.slot;
    } catch (const std::exception&) {
        chassis = -1;
        slot = -1;
    }
}

}  // namespace qxjsonconfig
