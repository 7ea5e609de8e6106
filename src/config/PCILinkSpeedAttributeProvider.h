#pragma once

// Run-time "pci_link_speed" and "pci_link_speed_max": the PCI Express rate
// codes 1, 2, 3 (low byte only) as 0, 1, 2, anything else and a device that
// is not enumerated as -1.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"

namespace tamsacfx {

class PCILinkSpeedAttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;
};

}  // namespace tamsacfx
