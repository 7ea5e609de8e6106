#include "config/Qx410DeviceIterator.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "config/ConfigurationHelper.h"
#include "config/SyncDeviceSupport.h"
#include "support/cJSONUtils.h"
#include "support/dirCursor.h"

namespace tamsacfx {

namespace {

constexpr uint32_t kDeviceId410 = 0x5B51;
constexpr uint32_t kDeviceId410H = 0x5B52;

void addNumber(cJSON* object, const char* name, uint32_t value)
{
    cJSONUtils::addItemToObject(object, name, cJSONUtils::createNumber(value));
}

void addString(cJSON* object, const char* name, const std::string& value)
{
    cJSONUtils::addItemToObject(object, name, cJSONUtils::createString(value));
}

}  // namespace

Qx410DeviceIterator::Qx410DeviceIterator(std::string classDirectory)
    : classDirectory(std::move(classDirectory)),
      cursor(std::make_unique<DirCursor>()),
      entry(std::make_unique<DirFile>()),
      finished(false)
{
    if (dirCursor_open(cursor.get(), this->classDirectory.c_str()) != 0) {
        finished = true;
        return;
    }
    readCurrent();
}

Qx410DeviceIterator::~Qx410DeviceIterator()
{
    dirCursor_close(cursor.get());
}

void Qx410DeviceIterator::readCurrent()
{
    for (; cursor->hasNext != 0; dirCursor_next(cursor.get())) {
        if (dirCursor_readFile(cursor.get(), entry.get()) != 0) {
            continue;
        }
        if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) {
            continue;
        }
        try {
            if (accept(entry->name)) {
                return;
            }
        } catch (const std::exception&) {
            // An entry whose properties cannot be built is no device.
        }
    }
    finished = true;
}

bool Qx410DeviceIterator::accept(const std::string& name)
{
    const uint32_t deviceId = readSysfsUnsigned(classDirectory, name, "device/device");
    if (deviceId != kDeviceId410 && deviceId != kDeviceId410H) {
        return false;
    }
    properties.reset(cJSONUtils::createObject());
    cJSON* object = properties.get();

    const std::string resolved = resolveSysfsDevice(classDirectory, name);
    const PciAddress address = parsePciAddress(resolved.c_str() + resolved.rfind('/') + 1);
    addNumber(object, "pciBusNumber", address.bus);
    addNumber(object, "pciDeviceNumber", address.device);
    addNumber(object, "pciFunctionNumber", address.function);

    std::string serial = readSysfsFirstLine(sysfsAttributePath(classDirectory, name, "serial_number"));
    if (serial.compare(0, 2, "0x") == 0) {
        serial.erase(0, 2);
    }
    addString(object, "serialNumber", serial);
    addNumber(object, "pciVendorID", readSysfsUnsigned(classDirectory, name, "device/vendor"));
    addNumber(object, "pciDeviceID", deviceId);
    addNumber(object, "pciSubsystemVendorID", readSysfsUnsigned(classDirectory, name, "device/subsystem_vendor"));
    addNumber(object, "pciSubsystemID", readSysfsUnsigned(classDirectory, name, "device/subsystem_device"));
    addNumber(object, "pciRevision", readPciRevision(classDirectory, name));
    addString(object, "pciSlotPath", computePciSlotPath(classDirectory, name));
    for (const char* link : {"pcieLinkWidth", "pcieMaxLinkWidth", "pcieTransferRate", "pcieMaxTransferRate"}) {
        addNumber(object, link, 0);
    }
    return true;
}

std::string Qx410DeviceIterator::getInterfacePath()
{
    return std::string("/dev/") + entry->name;
}

std::string Qx410DeviceIterator::getPersistentToken()
{
    const cJSON* object = properties.get();
    std::string slotPath;
    getBusStringProperty("pciSlotPath", slotPath);
    char text[160];
    snprintf(text, sizeof text, "PCI:VEN_%04x&DEV_%04x&SUBSYS_%04x%04x&REV_%02x/",
             qxjsonconfig::getJsonUint32(object, "pciVendorID"), qxjsonconfig::getJsonUint32(object, "pciDeviceID"),
             qxjsonconfig::getJsonUint32(object, "pciSubsystemVendorID"),
             qxjsonconfig::getJsonUint32(object, "pciSubsystemID"), qxjsonconfig::getJsonUint32(object, "pciRevision"));
    return text + slotPath;
}

std::string Qx410DeviceIterator::getDeviceMatchingToken()
{
    return entry->name;
}

void Qx410DeviceIterator::next()
{
    if (finished) {
        return;
    }
    dirCursor_next(cursor.get());
    readCurrent();
}

bool Qx410DeviceIterator::atEnd()
{
    return finished;
}

}  // namespace tamsacfx
