#pragma once

// PCI identity and location. Persistent "device_id" and "subsystem_id" are
// added once, from the first enumeration (0 for a device only known from the
// file), and never overwritten. Run-time "pci_bus", "pci_device",
// "pci_function" (0 when not enumerated) and the link widths "pci_link_width",
// "pci_max_link_width" (-1 when not enumerated) are set every time.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace qxjsonconfig {

class PCIAttributeProvider : public AttributeProviderInterface, private boost::noncopyable {
public:
    // providePersistent, then provideRuntime, both through the virtual table.
    void provide(DeviceIteratorInterface* iterator, ConfigurationData& data, cJSON* persistent,
                 cJSON* runtime) override;
    virtual void providePersistent(DeviceIteratorInterface* iterator, cJSON* persistent);
    virtual void provideRuntime(DeviceIteratorInterface* iterator, cJSON* runtime);
};

}  // namespace qxjsonconfig
