#pragma once

// The product's provider set, the one provider the configuration is built
// with. It loads the chassis-query library (its absence is no failure:
// aliases are then numbered and chassis and slot numbers -1), owns the
// alias factory and every provider, and calls them in a fixed order.

#include <boost/noncopyable.hpp>

#include "config/AliasAttributeProvider.h"
#include "config/AttributeProviderInterface.h"
#include "config/CalibrationAttributeProvider.h"
#include "config/CompositeAttributeProvider.h"
#include "config/DeviceAttributeProvider.h"
#include "config/DeviceMatchingTokenAttributeProvider.h"
#include "config/FileOwnerAttributeProvider.h"
#include "config/FirmwareAttributeProvider.h"
#include "config/HardwareRevisionAttributeProvider.h"
#include "config/InterfacePathAttributeProvider.h"
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"
#include "config/PCILinkSpeedAttributeProvider.h"
#include "config/PXIAliasFactory.h"
#include "config/SensorAttributeProvider.h"
#include "config/SerialNumberAttributeProvider.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "support/qxerr.h"

namespace tamsacfx {

class SyncAttributeProvider : public qxjsonconfig::AttributeProviderInterface, private boost::noncopyable {
public:
    SyncAttributeProvider();
    // Members go in reverse order, so the chassis-query session is closed
    // before the library is unloaded.
    ~SyncAttributeProvider() override;

    void provide(qxjsonconfig::DeviceIteratorInterface* iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime) override;

private:
    // The loaded library, or NULL when loading it failed.
    qxvpxi::VPXILibrary* loadedLibrary();

    // The outcome of loading the library; its detail goes last.
    struct LoadStatus : qxerr_Status {
        LoadStatus() : qxerr_Status(QXERR_STATUS_INIT) {}
        LoadStatus(const LoadStatus&) = delete;
        LoadStatus& operator=(const LoadStatus&) = delete;
        ~LoadStatus();
    };

    LoadStatus status_;
    qxvpxi::DynamicVPXILibrary library_;
    qxjsonconfig::PXIAliasFactory aliasFactory_;
    qxjsonconfig::AliasAttributeProvider alias_;
    qxjsonconfig::SerialNumberAttributeProvider serialNumber_;
    qxjsonconfig::IsSimulatedAndIsPresentAttributeProvider simulatedAndPresent_;
    qxjsonconfig::FileOwnerAttributeProvider fileOwner_;
    qxjsonconfig::InterfacePathAttributeProvider interfacePath_;
    DeviceAttributeProvider device_;
    HardwareRevisionAttributeProvider hardwareRevision_;
    PCILinkSpeedAttributeProvider linkSpeed_;
    FirmwareAttributeProvider firmware_;
    CalibrationAttributeProvider calibration_;
    SensorAttributeProvider sensor_;
    qxjsonconfig::CompositeAttributeProvider composite_;
    qxjsonconfig::DeviceMatchingTokenAttributeProvider deviceMatchingToken_;
};

}  // namespace tamsacfx
