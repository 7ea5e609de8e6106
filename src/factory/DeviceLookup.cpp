#include "factory/DeviceLookup.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "api/Globals.h"
#include "api/Session.h"
#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "config/PxiResourceName.h"
#include "config/SimulatedToken.h"
#include "config/ToldOnce.h"
#include "factory/ConfigurationCache.h"
#include "factory/DeviceSelectionFile.h"
#include "factory/SessionFactory.h"
#include "factory/SessionFactorySteps.h"
#include "support/cJSONUtils.h"
#include "support/qxsdbg.h"

namespace tamsa {

namespace {

constexpr uint32_t kDeviceId220T = 0x5A31;
constexpr uint32_t kDeviceId220TOther = 0x5A32;
constexpr uint32_t kDeviceId410 = 0x5B51;
constexpr uint32_t kDeviceId410H = 0x5B52;

using qxjsonconfig::kSimulatedTokenPrefix;

constexpr int kRuntime = 0;
constexpr int kPersistent = 1;

// The alias, where the entry holds one as text; NULL otherwise. What the
// file holds is anyone's: an entry without a text alias is found by no
// name, and fails no other device's look-up.
const char* aliasOf(const qxjsonconfig::DeviceEntry& entry) {
    const cJSON* alias = cJSON_GetObjectItem(entry.getJson(kPersistent), "alias");
    return cJSONUtils::isString(alias) ? alias->valuestring : nullptr;
}

// Found by a descriptor too only with one: its session reads it.
bool hasAlias(const qxjsonconfig::DeviceEntry& entry) {
    return aliasOf(entry) != nullptr;
}

// Same length, and each pair of bytes equal in upper case by the process's
// locale (ASCII letters in the default one).
bool sameAlias(std::string_view alias, const char* name, std::size_t length) {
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
bool storedInChassisSlot(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    const cJSON* persistent = entry.getJson(kPersistent);
    const int32_t chassis = qxjsonconfig::getJsonInt32(cJSONUtils::getObjectItem(persistent, "pxi_chassis_number"));
    const int32_t slot = qxjsonconfig::getJsonInt32(cJSONUtils::getObjectItem(persistent, "pxi_slot_number"));
    return chassis == descriptor.chassis && slot == descriptor.slot;
}

bool inChassisSlot(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    return storedInChassisSlot(entry, descriptor) && isPresent(entry);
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

bool isPciForm(const qxjsonconfig::PxiResourceName& descriptor) {
    return descriptor.form == qxjsonconfig::kPxiBusDevice || descriptor.form == qxjsonconfig::kPxiLegacyDevice;
}

bool isSimulated(const qxjsonconfig::DeviceEntry& entry) {
    return qxjsonconfig::isSimulatedToken(entry.getToken());
}

// A device enumerated now that no simulated-device file describes.
bool isReallyThere(const qxjsonconfig::DeviceEntry& entry) {
    return !isSimulated(entry) && hasRuntimeLocation(entry);
}

// Whether a descriptor of a place may name the entry. A simulated device
// may only where this process's pass read its file and root or this
// process's user made its name, as the walk saw it: another user's, or one
// whose file the pass did not read, opens by its alias alone, whatever its
// file or its record (which anyone who may write the file may write) says
// of its place or its owner.
bool answersPlaces(const qxjsonconfig::DeviceEntry& entry) {
    if (!isSimulated(entry)) {
        return true;
    }
    const cJSON* maker = cJSON_GetObjectItem(entry.getJson(kRuntime), "file_maker");
    return cJSON_IsNumber(maker) && (maker->valuedouble == 0 || maker->valuedouble == geteuid());
}

// The PCI bus and device of the object's members of those names.
bool atBusDevice(const cJSON* object, const char* bus, const char* device,
                 const qxjsonconfig::PxiResourceName& descriptor) {
    return qxjsonconfig::getJsonUint32(object, bus) == descriptor.bus &&
           qxjsonconfig::getJsonUint32(object, device) == descriptor.device;
}

// The place the descriptor names, whatever the function: the PCI bus and
// device, or the chassis and slot.
bool atPlace(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    if (isPciForm(descriptor)) {
        return atBusDevice(entry.getJson(kRuntime), "pci_bus", "pci_device", descriptor);
    }
    return inChassisSlot(entry, descriptor);
}

// A module's place is its own whether it is there now or away: where it is
// enumerated, the place it is at; where it is away, the place it was last
// enumerated at, which its record keeps (a record from before that kept
// none holds no bus and device). A record the file alone holds present is
// the file's word, no module's.
bool holdsPlace(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    if (isSimulated(entry)) {
        return false;
    }
    if (hasRuntimeLocation(entry)) {
        return atPlace(entry, descriptor);
    }
    if (isPresent(entry)) {
        return false;
    }
    if (!isPciForm(descriptor)) {
        return storedInChassisSlot(entry, descriptor);
    }
    const cJSON* persistent = entry.getJson(kPersistent);
    return cJSON_GetObjectItem(persistent, "pci_bus_number") != nullptr &&
           cJSON_GetObjectItem(persistent, "pci_device_number") != nullptr &&
           atBusDevice(persistent, "pci_bus_number", "pci_device_number", descriptor);
}

std::string placeText(const qxjsonconfig::PxiResourceName& descriptor) {
    return isPciForm(descriptor)
               ? "bus " + std::to_string(descriptor.bus) + ", device " + std::to_string(descriptor.device)
               : "chassis " + std::to_string(descriptor.chassis) + ", slot " + std::to_string(descriptor.slot);
}

// A simulated device's file: its simulated-device file, or the
// configuration file for an entry it holds as simulated.
std::string fileOf(const qxjsonconfig::DeviceEntry& entry) {
    const std::string& token = entry.getToken();
    if (!qxjsonconfig::isSimulatedToken(token)) {
        return qxjsonconfig::getConfigFilePath();
    }
    return qxjsonconfig::getConfigDirectory() + "/" + token.substr(kSimulatedTokenPrefix.size()) + ".fake";
}

void sayPassedOver(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::DeviceEntry& holder,
                   const qxjsonconfig::PxiResourceName& descriptor) {
    const std::string file = fileOf(entry);
    const std::string place = placeText(descriptor);
    if (qxjsonconfig::firstTelling("place of " + entry.getToken() + " at " + place,
                                   qxjsonconfig::fileState(file.c_str()))) {
        QXSDBG_PRINT(0x1000, "passing over the simulated device %s of %s: %s holds its place, %s",
                     entry.getToken().c_str(), file.c_str(),
                     isReallyThere(holder) ? "a device that is really there" : "a module that is away", place.c_str());
    }
}

// The entry a descriptor names. Path lists, memory access and backplanes
// name no single device. What a simulated-device file (or the file's
// record of a simulated device) says of its place is anyone's word: only
// root's and this process's user's simulated devices whose file the pass
// read answer a descriptor at all, and where a module holds that place,
// there now or away, even they are passed over, and the descriptor opens
// the module or, while it is away, nothing.
const qxjsonconfig::DeviceEntry* findByDescriptor(const qxjsonconfig::ConfigurationData& data,
                                                  const qxjsonconfig::PxiResourceName& descriptor) {
    using qxjsonconfig::DeviceEntry;
    // Looked for once, where a simulated device first stands at the place.
    std::optional<const DeviceEntry*> holder;
    const auto yieldsPlace = [&](const DeviceEntry& entry) {
        if (isReallyThere(entry)) {
            return false;
        }
        if (!holder) {
            holder = firstEntry(data, [&](const DeviceEntry& other) { return holdsPlace(other, descriptor); });
        }
        if (*holder != nullptr) {
            sayPassedOver(entry, **holder, descriptor);
        }
        return *holder != nullptr;
    };
    switch (descriptor.form) {
    case qxjsonconfig::kPxiBusDevice:
    case qxjsonconfig::kPxiLegacyDevice:
        return firstEntry(data, [&](const DeviceEntry& entry) {
            return atPciLocation(entry, descriptor) && answersPlaces(entry) && !yieldsPlace(entry) &&
                   hasAlias(entry);
        });
    case qxjsonconfig::kPxiChassisSlot:
        return firstEntry(data, [&](const DeviceEntry& entry) {
            return inChassisSlot(entry, descriptor) && hasFunction(entry, descriptor.function) &&
                   answersPlaces(entry) && !yieldsPlace(entry) && hasAlias(entry);
        });
    case qxjsonconfig::kPxiChassisSlotIndex: {
        // The index counts the present devices of that chassis and slot from 0.
        uint32_t position = 0;
        return firstEntry(data, [&](const DeviceEntry& entry) {
            return inChassisSlot(entry, descriptor) && answersPlaces(entry) && !yieldsPlace(entry) &&
                   position++ == descriptor.index && hasAlias(entry);
        });
    }
    default:
        return nullptr;
    }
}

// A module opens only while it is enumerated, whatever its record says of
// it (a record the file holds "simulated" has no node to open); a
// simulated device while it is present.
bool opensNow(const qxjsonconfig::DeviceEntry& entry) {
    return isPresent(entry) && (isSimulated(entry) || hasRuntimeLocation(entry));
}

// The session for an entry that opens now; a device that may not be
// opened is not found, at once.
std::unique_ptr<Session> openEntry(const qxjsonconfig::DeviceEntry& entry, const char* resourceName) {
    const uint32_t deviceId = qxjsonconfig::getJsonUint32(entry.getJson(kPersistent), "device_id");
    if (isSimulated(entry)) {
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
            const char* alias = aliasOf(entry);
            return alias != nullptr && sameAlias(alias, resourceName, length);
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
        if (entry != nullptr && opensNow(*entry)) {
            return openEntry(*entry, resourceName);
        }
        if (builtHere || pass == kLastPass) {
            raiseUnknownResourceName(resourceName);
        }
        cache.drop();
    }
}

}  // namespace tamsa
