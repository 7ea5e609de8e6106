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

// Every visited entry's whole location is read, so that an entry missing a
// member fails the lookup whatever it holds.
bool atPciLocation(const qxjsonconfig::DeviceEntry& entry, const qxjsonconfig::PxiResourceName& descriptor) {
    const cJSON* runtime = entry.getJson(kRuntime);
    const uint32_t bus = qxjsonconfig::getJsonUint32(runtime, "pci_bus");
    const uint32_t device = qxjsonconfig::getJsonUint32(runtime, "pci_device");
    const uint32_t function = qxjsonconfig::getJsonUint32(runtime, "pci_function");
    return bus == descriptor.bus && device == descriptor.device && function == descriptor.function;
}

bool isPresent(const qxjsonconfig::DeviceEntry& entry) {
    return cJSONUtils::getBool(cJSONUtils::getObjectItem(entry.getJson(kRuntime), "is_present"));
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
    for (const auto& [token, entry] : data.entries()) {
        if (sameAlias(qxjsonconfig::getEntryString(*entry, "alias", kPersistent), resourceName, length)) {
            return entry.get();
        }
    }
    qxjsonconfig::PxiResourceName descriptor;
    if (qxjsonconfig::parsePxiResourceName(resourceName, length, descriptor) < 0 ||
        descriptor.interfaceType != qxjsonconfig::kPxiInterfaceType) {
        return nullptr;
    }
    for (const auto& [token, entry] : data.entries()) {
        if (atPciLocation(*entry, descriptor)) {
            return entry.get();
        }
    }
    return nullptr;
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
