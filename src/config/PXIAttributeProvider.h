#pragma once

// The PCI attributes plus persistent "pxi_chassis_number" and
// "pxi_slot_number", set every time: an enumerated device gets what the
// chassis-query library says, or -1 when it cannot tell (or is missing),
// and a simulated device -1; a device only known from the file keeps its
// stored numbers (-1 when none). An enumerated device that is not
// simulated also stores its PCI bus and device ("pci_bus_number",
// "pci_device_number"), which a device only known from the file keeps
// where it has them.

#include <cstdint>
#include <memory>

#include "config/PCIAttributeProvider.h"

namespace qxvpxi {
class Session;
class VPXILibrary;
}

namespace qxjsonconfig {

class PXIAttributeProvider : public PCIAttributeProvider {
public:
    // Opens one chassis-query session for the provider's life when a
    // library is given; a failure to open it leaves the provider without.
    explicit PXIAttributeProvider(qxvpxi::VPXILibrary* library);
    ~PXIAttributeProvider() override;

    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;

    void queryChassisAndSlot(DeviceIteratorInterface& iterator, int32_t& chassis, int32_t& slot);

private:
    std::unique_ptr<qxvpxi::Session> session_;
};

}  // namespace qxjsonconfig
