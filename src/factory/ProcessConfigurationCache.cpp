#include "factory/ProcessConfigurationCache.h"

#include <mutex>

#include "api/Globals.h"
#include "config/CompositeDeviceIterator.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/KOREDeviceIteratorWithBusToken.h"
#include "config/KOREPersistentTokenPCI.h"
#include "config/LockableFile.h"
#include "config/Qx410DeviceIterator.h"
#include "config/SyncAttributeProvider.h"
#include "config/SyncDeviceSupport.h"
#include "config/SyncFakeDeviceIterator.h"

namespace tamsa {

namespace {

// The device interface that the kernel driver publishes for both modules.
constexpr char kDeviceInterfaceName[] = "tamsa_tamsa";

using PciDeviceIterator =
    qxjsonconfig::internal::KOREDeviceIteratorWithBusToken<qxjsonconfig::internal::KOREPersistentTokenPCI>;

// One pass over the configuration file with every device that can be
// enumerated now; the merged data goes into the slot while the file is
// still locked. Everything is destroyed in reverse order of construction:
// the configuration first (unlocking the file), the provider set last.
// A failure anywhere leaves the slot as it was.
void build(ConfigurationSnapshot& slot) {
    tamsacfx::SyncAttributeProvider providers;
    qxjsonconfig::LockableFile file(qxjsonconfig::getConfigFilePath().c_str(), true);
    tamsacfx::SyncFakeDeviceIterator simulated(qxjsonconfig::getConfigDirectory());
    PciDeviceIterator pci(kDeviceInterfaceName);
    tamsacfx::Qx410DeviceIterator sysfs(tamsacfx::kSysfsClassDirectory);
    qxjsonconfig::CompositeDeviceIterator devices(false, &pci, &sysfs, &simulated);
    qxjsonconfig::Configuration configuration(file, devices, providers);
    slot = ConfigurationSnapshot(configuration.getData().clone());
}

}  // namespace

// Never destroyed: built at the first open, it would otherwise be destroyed
// before the exit handlers registered earlier, which may still open
// devices. What it caches lives in the process-wide state, which the
// teardown empties.
ProcessConfigurationCache& ProcessConfigurationCache::instance() {
    static ProcessConfigurationCache* const cache = new ProcessConfigurationCache();
    return *cache;
}

ConfigurationSnapshot ProcessConfigurationCache::take(bool& builtHere) {
    builtHere = false;
    std::lock_guard<RecursiveMutex> lock(getConfigurationCacheMutex());
    ConfigurationSnapshot& slot = getConfigurationCache();
    if (!slot) {
        build(slot);
        builtHere = true;
    }
    return slot;
}

void ProcessConfigurationCache::drop() {
    ConfigurationSnapshot dropped;
    {
        std::lock_guard<RecursiveMutex> lock(getConfigurationCacheMutex());
        dropped.swap(getConfigurationCache());
    }
    // Destroyed here, outside the lock, unless a lookup still holds it.
}

}  // namespace tamsa
