/*
 * Builds one composite out of the member providers and passes each provide() call on to it
 * unchanged. The chassis-query library is loaded during construction, and the outcome decides
 * whether the alias factory and the device provider get the library or a null pointer.
 */
#include "config/SyncAttributeProvider.h"

namespace tamsacfx {

// Members are initialised in the header's order, not this list's: status_ and library_ must stay
// declared before aliasFactory_ and device_, since loadedLibrary() reads the outcome of the load.
SyncAttributeProvider::SyncAttributeProvider()
    : library_(status_),
      aliasFactory_(loadedLibrary(), "Sync"),
      alias_(&aliasFactory_),
      device_(loadedLibrary())
{
    composite_.addProvider(&alias_);
    composite_.addProvider(&serialNumber_);
    composite_.addProvider(&simulatedAndPresent_);
    composite_.addProvider(&fileOwner_);
    composite_.addProvider(&interfacePath_);
    composite_.addProvider(&device_);
    composite_.addProvider(&hardwareRevision_);
    composite_.addProvider(&linkSpeed_);
    composite_.addProvider(&firmware_);
    composite_.addProvider(&calibration_);
    composite_.addProvider(&sensor_);
    composite_.addProvider(&deviceMatchingToken_);
}

SyncAttributeProvider::~SyncAttributeProvider() = default;

SyncAttributeProvider::LoadStatus::~LoadStatus()
{
    if (capacity != 0 || json != nullptr) {
        reallocJson(this, 0);
    }
}

qxvpxi::VPXILibrary* SyncAttributeProvider::loadedLibrary()
{
    return status_.code < 0 ? nullptr : &library_;
}

void SyncAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface* iterator,
                                    qxjsonconfig::ConfigurationData& data, cJSON* persistent, cJSON* runtime)
{
    composite_.provide(iterator, data, persistent, runtime);
}

}  // namespace tamsacfx
