/*
 * Walks a sysfs class directory and stops only at entries whose PCI device id is one of two known
 * values. The constructor and next() both end in readCurrent(), which moves the cursor until
 * accept() takes an entry or the directory runs out. accept() leaves either a full set of
 * properties or the exception that prevented it, and the property getters and the persistent token
 * check for that exception before they read. The cursor stays on the accepted entry, so next() has
 * to step past it first.
 */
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
    // The member is named explicitly because the parameter of the same name has already been moved
    // from.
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
    // Each continue still runs the step in the loop header, so a skipped entry is not met twice.
    // Returning from inside leaves the cursor on the accepted entry.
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
            // An entry whose device id cannot be read is not known for a
            // 410: passed over as the other boards of the class are.
        }
    }
    finished = true;
}

bool Qx410DeviceIterator::accept(const std::string& name)
{
    // Read outside the try block below, so a failure here reaches readCurrent() and the entry is
    // skipped instead of becoming a current board with a stored failure.
    const uint32_t deviceId = readSysfsUnsigned(classDirectory, name, "device/device");
    if (deviceId != kDeviceId410 && deviceId != kDeviceId410H) {
        return false;
    }
    // A failure kept from the previous board would otherwise be thrown for this one too.
    unreadable = nullptr;
    try {
        properties = readProperties(name, deviceId);
    } catch (const std::exception&) {
        // A board caught as it comes or goes, some file of it gone or not
        // whole yet, is current all the same, and every read of it fails
        // as that file did: the merge leaves it out of the pass and names
        // it, as it does every device it cannot read whole.
        properties.reset();
        // The exception pointer keeps the exception alive after the handler ends, so it can be
        // thrown again for each later read.
        unreadable = std::current_exception();
    }
    return true;
}

// Builds the object locally and returns it only when every read succeeded; an exception on the way
// leaves no half-filled set behind for the current board.
CppJson Qx410DeviceIterator::readProperties(const std::string& name, uint32_t deviceId) const
{
    CppJson built(cJSONUtils::createObject());
    cJSON* object = built.get();

    const std::string resolved = resolveSysfsDevice(classDirectory, name);
    // Takes what follows the last slash: a path ending in /0000:03:00.0 yields 0000:03:00.0.
    // Without a slash, npos + 1 wraps to 0 and the whole string is used.
    const PciAddress address = parsePciAddress(resolved.c_str() + resolved.rfind('/') + 1);
    addNumber(object, "pciBusNumber", address.bus);
    addNumber(object, "pciDeviceNumber", address.device);
    addNumber(object, "pciFunctionNumber", address.function);

    addString(object, "serialNumber", readSysfsSerialNumber(classDirectory, name));
    addNumber(object, "pciVendorID", readSysfsUnsigned(classDirectory, name, "device/vendor"));
    addNumber(object, "pciDeviceID", deviceId);
    addNumber(object, "pciSubsystemVendorID", readSysfsUnsigned(classDirectory, name, "device/subsystem_vendor"));
    addNumber(object, "pciSubsystemID", readSysfsUnsigned(classDirectory, name, "device/subsystem_device"));
    addNumber(object, "pciRevision", readPciRevision(classDirectory, name));
    addString(object, "pciSlotPath", computePciSlotPath(classDirectory, name));
    // The link values are set to 0 without reading a file, so the keys are present in every
    // complete set.
    for (const char* link : {"pcieLinkWidth", "pcieMaxLinkWidth", "pcieTransferRate", "pcieMaxTransferRate"}) {
        addNumber(object, link, 0);
    }
    return built;
}

void Qx410DeviceIterator::requireWhole() const
{
    if (unreadable) {
        std::rethrow_exception(unreadable);
    }
}

void Qx410DeviceIterator::getBusStringProperty(const char* name, std::string& value)
{
    requireWhole();
    JsonPropertiesDeviceIterator::getBusStringProperty(name, value);
}

void Qx410DeviceIterator::getBusU32Property(const char* name, uint32_t& value)
{
    requireWhole();
    JsonPropertiesDeviceIterator::getBusU32Property(name, value);
}

// Does not call requireWhole(), so a board whose files could not be read can still be named by its
// path; the matching token works likewise.
std::string Qx410DeviceIterator::getInterfacePath()
{
    return std::string("/dev/") + entry->name;
}

std::string Qx410DeviceIterator::getPersistentToken()
{
    requireWhole();
    const cJSON* object = properties.get();
    std::string slotPath;
    getBusStringProperty("pciSlotPath", slotPath);
    // The fixed characters come to 27 and five 32-bit values to at most 8 digits each, so 67
    // characters and the terminator fit. Device 0x5b51 with revision 2 gives DEV_5b51 and REV_02.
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
    // Without this step readCurrent() would accept the same entry again.
    dirCursor_next(cursor.get());
    readCurrent();
}

bool Qx410DeviceIterator::atEnd()
{
    return finished;
}

}  // namespace tamsacfx
