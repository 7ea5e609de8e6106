#pragma once

// The device's PCI and PXI attributes, then its model by persistent
// "device_id": 0x5A31 the 220T, 0x5B51 the 410, 0x5B52 the 410H; any other
// id gets no model members.

#include "config/PXIAttributeProvider.h"
#include "config/Pxi410AttributeProvider.h"
#include "config/Pxi410hAttributeProvider.h"
#include "config/Pxie220tAttributeProvider.h"

namespace tamsacfx {

class DeviceAttributeProvider : public qxjsonconfig::PXIAttributeProvider {
public:
    // The library may be NULL.
    explicit DeviceAttributeProvider(qxvpxi::VPXILibrary* library) : PXIAttributeProvider(library) {}

    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;

private:
    Pxie220tAttributeProvider pxie220t_;
    Pxi410AttributeProvider pxi410_;
    Pxi410hAttributeProvider pxi410h_;
};

}  // namespace tamsacfx
