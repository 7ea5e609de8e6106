#include "factory/DeviceLookup.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "api/Globals.h"
#include "api/Session.h"
#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/PxiResourceName.h"
#include "factory/ConfigurationCache.h"
#include "factory/DeviceSelectionFile.h"
#include "factory/SessionFactory.h"
#include "factory/SessionFactorySteps.h"
#include "support/cJSONUtils.h"

namespace tamsa {

namespace {

constexpr std::string_view kSimulatedTokenPrefix = "FAKE:TAMSA:";
constexpr uint32_t kDeviceId220T = 0x5A31;
constexpr uint32_t kDeviceId220TOther = 0x5A32;
constexpr uint32_t kDeviceId410 = 0x5B51;
constexpr uint32_t kDeviceId410H = 0x5B52;

constexpr int kRuntime = 0;
constexpr int kPersistent = 1;

// Same length, and each pair of bytes equal in upper case by the process's
// locale (ASCII letters in the default one).
bool sameAlias(const std::string& alias, const char* name, std::size_t length) {
    if (alias.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::toupper(static_cast<unsigned char>(alias[i])) != std::toupper(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

bool isPresent(const qxjsonconfig::DeviceEntry& entry) {
    return cJSONUtils::getBool(cJSONUtils::getObjectItem(entry.getJson(kRuntime), "is_present"));
}

// Only a device enumerated in this build has a run-time PCI location; any
// other entry carries 0/0/0 as a placeholder, and the empty device-matching
// token, which every iterator fills.
bool hasRuntimeLocation(const qxjsonconfig::DeviceEntry& entry) {
    return !qxjsonconfig::getEntryString(entry, "device_matching_token", kRuntime).empty();
}

// Every visited entry's whole location is read, so that an entry missing a
// member fails the lookup whatever it holds.
bool atPciLocation(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    const cJSON* runtime = entry.getJson(kRuntime);
    const uint32_t bus = qxjsonconfig::getJsonUint32(runtime, "pci_bus");
    const uint32_t device = qxjsonconfig::getJsonUint32(runtime, "pci_device");
    const uint32_t function = qxjsonconfig::getJsonUint32(runtime, "pci_function");
    return bus == descriptor.bus && device == descriptor.device && function == descriptor.function &&
           hasRuntimeLocation(entry);
}

// The stored chassis and slot, which stay with an entry that is not
// enumerated now; -1 where they are not known.
bool inChassisSlot(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    const cJSON* persistent = entry.getJson(kPersistent);
    const int32_t chassis = qxjsonconfig::getJsonInt32(cJSONUtils::getObjectItem(persistent, "pxi_chassis_number"));
    const int32_t slot = qxjsonconfig::getJsonInt32(cJSONUtils::getObjectItem(persistent, "pxi_slot_number"));
    return chassis == descriptor.chassis && slot == descriptor.slot && isPresent(entry);
}

bool hasFunction(const qxjsonconfig::DeviceEntry& entry, uint16_t function) {
    return qxjsonconfig::getJsonUint32(entry.getJson(kRuntime), "pci_function") == function;
}

// The first entry in token order that matches.
template <class Matches>
const qxjsonconfig::DeviceEntry* firstEntry(const qxjsonconfig::ConfigurationData& data, Matches matches) {
    for (const auto& [token, entry] : data.entries()) {
        if (matches(*entry)) {
            return entry.get();
        }
    }
    return nullptr;
}

// The entry a descriptor names. Path lists, memory access and backplanes
// name no single device.
const qxjsonconfig::DeviceEntry* findByDescriptor(const qxjsonconfig::ConfigurationData& data,
                                                  const qxjsonconfig::PxiResourceName& descriptor) {
    using qxjsonconfig::DeviceEntry;
    switch (descriptor.form) {
    case qxjsonconfig::kPxiBusDevice:
    case qxjsonconfig::kPxiLegacyDevice:
        return firstEntry(data, [&](const DeviceEntry& entry) { return atPciLocation(entry, descriptor); });
    case qxjsonconfig::kPxiChassisSlot:
        return firstEntry(data, [&](const DeviceEntry& entry) {
            return inChassisSlot(entry, descriptor) && hasFunction(entry, descriptor.function);
        });
    case qxjsonconfig::kPxiChassisSlotIndex: {
        // The index counts the present devices of that chassis and slot from 0.
        uint32_t position = 0;
        return firstEntry(data, [&](const DeviceEntry& entry) {
            return inChassisSlot(entry, descriptor) && position++ == descriptor.index;
        });
    }
    default:
        return nullptr;
    }
}

// The session for a present entry; a device that may not be opened is not
// found, at once.
std::unique_ptr<Session> openEntry(const qxjsonconfig::DeviceEntry& entry, const char* resourceName) {
    const uint32_t deviceId = qxjsonconfig::getJsonUint32(entry.getJson(kPersistent), "device_id");
    if (entry.getToken().starts_with(kSimulatedTokenPrefix)) {
        return getTestSessionFactory()(&entry);
    }
    switch (deviceId) {
    case kDeviceId220T:
    case kDeviceId220TOther:
        return createPxie220tDeviceSession(entry);
    case kDeviceId410:
    case kDeviceId410H:
        if (selectsSerialNumber(qxjsonconfig::getEntryString(entry, "serial_number", kPersistent))) {
            return createPxi410DeviceSession(entry);
        }
        break;
    default:
        break;
    }
    raiseUnknownResourceName(resourceName);
}

}  // namespace

const qxjsonconfig::DeviceEntry* findConfiguredDevice(const qxjsonconfig::ConfigurationData& data,
                                                      const char* resourceName) {
    const std::size_t length = std::strlen(resourceName);
    if (const qxjsonconfig::DeviceEntry* named = firstEntry(data, [&](const qxjsonconfig::DeviceEntry& entry) {
            return sameAlias(qxjsonconfig::getEntryString(entry, "alias", kPersistent), resourceName, length);
        })) {
        return named;
    }
    qxjsonconfig::PxiResourceName descriptor;
    if (qxjsonconfig::parsePxiResourceName(resourceName, length, descriptor) < 0 ||
        descriptor.interfaceType != qxjsonconfig::kPxiInterfaceType) {
        return nullptr;
    }
    return findByDescriptor(data, descriptor);
}

std::unique_ptr<Session> openConfiguredDevice(const char* resourceName, ConfigurationCache& cache) {
    constexpr int kLastPass = 2;
    for (int pass = 1;; ++pass) {
        bool builtHere = false;
        // Held, not copied, for the rest of the pass; the entry a session is
        // made from stays valid while it is held.
        const ConfigurationSnapshot snapshot = cache.take(builtHere);
        const qxjsonconfig::DeviceEntry* entry = findConfiguredDevice(*snapshot, resourceName);
        if (entry != nullptr && isPresent(*entry)) {
            return openEntry(*entry, resourceName);
        }
        if (builtHere || pass == kLastPass) {
            raiseUnknownResourceName(resourceName);
        }
        cache.drop();
    }
}

}  // namespace tamsa
