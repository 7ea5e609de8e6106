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
#include "support/ExitGate.h"
#include "support/Raise.h"

namespace tamsa {

namespace {

// The device interface that the kernel driver publishes for both modules.
constexpr char kDeviceInterfaceName[] = "tamsa_tamsa";

using PciDeviceIterator =
    qxjsonconfig::internal::KOREDeviceIteratorWithBusToken<qxjsonconfig::internal::KOREPersistentTokenPCI>;

// One pass over the configuration file with every device that can be
// enumerated now; the merged data is copied out while the file is still
// locked. Everything is destroyed in reverse order of construction: the
// configuration first (unlocking the file), the provider set last.
ConfigurationSnapshot build() {
    // The provider set loads the chassis-query library. Where this process
    // was forked while a step into it outlasted the fork's wait, it may be
    // midway here, and the build would go on as without it, writing the
    // devices' chassis and slot numbers away.
    if (qxdynlib::ExitGate::leftMidwayByFork(qxdynlib::ExitGate::Library::chassisQuery)) {
        TAMSA_RAISE(tamsaerr_libLoadFailure)
            .add("msg", "the chassis-query library may be midway in this process, forked while a step into it was "
                        "under way")
            .raise();
    }
    tamsacfx::SyncAttributeProvider providers;
    qxjsonconfig::LockableFile file(qxjsonconfig::getConfigFilePath().c_str(), true);
    tamsacfx::SyncFakeDeviceIterator simulated(qxjsonconfig::getConfigDirectory());
    PciDeviceIterator pci(kDeviceInterfaceName);
    tamsacfx::Qx410DeviceIterator sysfs(tamsacfx::kSysfsClassDirectory);
    qxjsonconfig::CompositeDeviceIterator devices(false, &pci, &sysfs, &simulated);
    qxjsonconfig::Configuration configuration(file, devices, providers);
    return ConfigurationSnapshot(configuration.getData().clone());
}

// Built at load and never destroyed: an exit handler registered before the
// first open may still open devices. What it caches lives in the
// process-wide state, which the teardown empties.
ProcessConfigurationCache& processCache = *new ProcessConfigurationCache();

}  // namespace

ProcessConfigurationCache& ProcessConfigurationCache::instance() { return processCache; }

// The build runs outside the mutex, since it waits for the file's lock,
// which another process may hold for as long as it likes, and reads files
// and devices; the mutex is held only to look at the slot and fill it.
ConfigurationSnapshot ProcessConfigurationCache::take(bool& builtHere) {
    builtHere = false;
    ConfigurationSnapshot& slot = getConfigurationCache();
    return getConfigurationCacheBuild().obtain(
        getConfigurationCacheMutex(), [&] { return slot; },
        [&] {
            builtHere = true;
            return build();
        },
        // A drop during the build asked for one that begins after it.
        [&](const ConfigurationSnapshot& built, bool inDate) {
            if (inDate) {
                slot = built;
            }
        });
}

void ProcessConfigurationCache::drop() {
    ConfigurationSnapshot dropped;
    {
        std::lock_guard<RecursiveMutex> lock(getConfigurationCacheMutex());
        dropped.swap(getConfigurationCache());
        getConfigurationCacheBuild().spoil();
    }
    // Destroyed here, outside the lock, unless a lookup still holds it.
}

}  // namespace tamsa
