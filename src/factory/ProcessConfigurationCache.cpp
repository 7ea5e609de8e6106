#include "factory/ProcessConfigurationCache.h"

#include <cstdint>
#include <memory>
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

// Raised where a step of the pass into a platform library was refused, the
// process being at its end or the library left midway by a fork: the pass
// went on as without that library, and what it merged would write the
// devices' chassis and slot numbers away. The provider set's own steps,
// which load the chassis-query library, are judged before the file is
// locked.
void refuseAPassWithRefusedSteps(const qxdynlib::ExitGate::Refusals& refusals) {
    if (const int32_t status = refusals.status(); status < 0) {
        TAMSA_RAISE(status)
            .add("msg", "a step of the configuration pass into a platform library was refused; nothing of the pass "
                        "is saved or kept")
            .raise();
    }
}

// A walk over every device that can be enumerated now: the PCI devices,
// the 410s of sysfs and the simulated devices, in this order.
std::unique_ptr<qxjsonconfig::DeviceIteratorInterface> walk(const qxjsonconfig::LockableFile& file) {
    // A pass that may only read the file serves what it holds, simulated
    // devices whose files this process may read among them.
    auto simulated = std::make_unique<tamsacfx::SyncFakeDeviceIterator>(
        qxjsonconfig::getConfigDirectory(), file.readOnly() ? tamsacfx::SyncFakeDeviceIterator::Pass::readOnly
                                                            : tamsacfx::SyncFakeDeviceIterator::Pass::readWrite);
    auto pci = std::make_unique<PciDeviceIterator>(kDeviceInterfaceName);
    auto sysfs = std::make_unique<tamsacfx::Qx410DeviceIterator>(tamsacfx::kSysfsClassDirectory);
    auto devices =
        std::make_unique<qxjsonconfig::CompositeDeviceIterator>(true, pci.get(), sysfs.get(), simulated.get());
    static_cast<void>(pci.release());
    static_cast<void>(sysfs.release());
    static_cast<void>(simulated.release());
    return devices;
}

// One pass over the configuration file with every device that can be
// enumerated now; the merged data is copied out once the pass has read or
// written the file, while it holds the shared lock where it changed
// nothing. Everything is destroyed in reverse order of construction: the
// configuration first (unlocking the file), the provider set last.
ConfigurationSnapshot build() {
    const qxdynlib::ExitGate::Refusals refusals;
    tamsacfx::SyncAttributeProvider providers;
    refuseAPassWithRefusedSteps(refusals);
    qxjsonconfig::LockableFile file(qxjsonconfig::getConfigFilePath().c_str(), true);
    // The merge's steps may be refused while it waits for the file's lock
    // or runs: the file then stays as it is.
    file.refuseWritesWhen([&refusals] { return refusals.status() < 0; });
    // Walked once: where the pass must merge again, onto what another
    // process saved, it merges what the walk met.
    qxjsonconfig::Configuration configuration(file, [&file] { return walk(file); }, providers);
    refuseAPassWithRefusedSteps(refusals);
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
