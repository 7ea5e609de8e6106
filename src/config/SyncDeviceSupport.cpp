/*
 * Turns the sysfs entries of a board into values: text lines, numbers, the PCI revision and the
 * chain of bridges above the board. The attribute helpers build a path with sysfsAttributePath(),
 * read at most one page into a stack buffer and check that the content is whole before using it.
 * The slot path instead resolves the "device" link and takes the PCI addresses from the names of
 * the folders in the resolved path. Failures are thrown, except that address parsing leaves zeros
 * and a path without "/pci" gives an empty text.
 */
#include "config/SyncDeviceSupport.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/linuxDevEnumHelper.h"
#include "support/qxkore/tStatus.h"

namespace tamsacfx {

namespace {

using tamsa::nQXKORE000::kDevEnumReadLimit;
using tamsa::nQXKORE000::readDevEnumFile;

// The code of the device-interface files' reader for a read that failed.
constexpr int32_t kReadFailed = -52024;

// No file of a whole board is longer.
constexpr char kLongerThanAPage[] = "longer than a page";

// Gives -1 for the terminating NUL too, which is what stops readHexField() at the end of its text.
int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One hexadecimal field; false when no digit is there. Digits beyond 32
// bits wrap: the value is a sysfs name, never larger in practice.
bool readHexField(const char*& text, uint32_t& value) noexcept
{
    // The caller's pointer itself moves, and ends on the first character that is no digit: "1c.0"
    // gives 0x1c and leaves the text at ".". Without a digit neither the pointer nor the value
    // changes.
    const char* start = text;
    uint32_t result = 0;
    for (int digit = hexDigit(*text); digit >= 0; digit = hexDigit(*++text)) {
        result = result * 16 + static_cast<uint32_t>(digit);
    }
    if (text == start) {
        return false;
    }
    value = result;
    return true;
}

// A whole file, read by the device-interface files' reader, whose failures
// it throws: the drivers publish both trees alike.
uint64_t readSysfsFile(const std::string& path, char (&bytes)[kDevEnumReadLimit])
{
    qxerr::ThrowingKoreStatus status;
    return readDevEnumFile(path.c_str(), bytes, &status);
}

[[noreturn]] void raiseNotWhole(const char* func, const std::string& path, const char* msg)
{
    TAMSA_RAISE(qxkoreerr_resourceNotFound).add("func", func).add("path", path).add("msg", msg).raise();
}

}  // namespace

std::string readSysfsFirstLine(const std::string& path)
{
    char bytes[kDevEnumReadLimit];
    const tamsa::nQXKORE000::DevEnumRead read = tamsa::nQXKORE000::readDevEnumBytes(path.c_str(), bytes);
    if (read.openError != 0) {
        TAMSA_RAISE(qxkoreerr_resourceNotFound)
            .add("func", "readSysfsFirstLine")
            .add("path", path)
            .errnoError(read.openError)
            .raise();
    }
    if (read.readError != 0) {
        TAMSA_RAISE(kReadFailed).add("func", "readSysfsFirstLine").add("path", path).errnoError(read.readError).raise();
    }
    // A count above the limit marks a longer file, not bytes held in the buffer, so this check
    // must come before the count serves as a length below.
    if (read.count > kDevEnumReadLimit) {
        raiseNotWhole("readSysfsFirstLine", path, kLongerThanAPage);
    }
    const void* lineEnd = std::memchr(bytes, '\n', read.count);
    return std::string(bytes, lineEnd != nullptr ? static_cast<const char*>(lineEnd) - bytes : read.count);
}

std::string sysfsAttributePath(const std::string& classDirectory, const std::string& entry, const char* attribute)
{
    return classDirectory + "/" + entry + "/" + attribute;
}

uint32_t readSysfsUnsigned(const std::string& classDirectory, const std::string& entry, const char* attribute)
{
    const std::string path = sysfsAttributePath(classDirectory, entry, attribute);
    const std::string line = readSysfsFirstLine(path);
    char* end = nullptr;
    const unsigned long value = strtoul(line.c_str(), &end, 0);
    // An empty line needs its own test: strtoul stops at its start, which is also its end, so the
    // second test alone would accept it as 0. That second test refuses trailing text, such as "12
    // V".
    if (line.empty() || end != line.c_str() + line.size()) {
        raiseNotWhole("readSysfsUnsigned", path, "no number");
    }
    return static_cast<uint32_t>(value);
}

std::string readSysfsSerialNumber(const std::string& classDirectory, const std::string& entry)
{
    const std::string path = sysfsAttributePath(classDirectory, entry, "serial_number");
    std::string serial = readSysfsFirstLine(path);
    // The prefix goes before the test for emptiness, so a line of just "0x" is refused as well.
    if (serial.compare(0, 2, "0x") == 0) {
        serial.erase(0, 2);
    }
    // A serial number saved empty would stand in for the stored one, which
    // the selection file names.
    if (serial.empty()) {
        raiseNotWhole("readSysfsSerialNumber", path, "no serial number");
    }
    return serial;
}

uint32_t readPciRevision(const std::string& classDirectory, const std::string& entry)
{
    // The revision is byte 8 of the configuration space; a space that ends
    // before it is one caught as it is written.
    constexpr size_t kRevision = 8;
    const std::string path = sysfsAttributePath(classDirectory, entry, "device/config");
    char config[kDevEnumReadLimit];
    const uint64_t count = readSysfsFile(path, config);
    if (count > kDevEnumReadLimit) {
        raiseNotWhole("readPciRevision", path, kLongerThanAPage);
    }
    // Byte 8 exists only from a count of 9 on, hence "<=" and not "<".
    if (count <= kRevision) {
        raiseNotWhole("readPciRevision", path, "no revision");
    }
    // Through unsigned char, so that a revision of 0xff stays 255 where plain char is signed.
    return static_cast<unsigned char>(config[kRevision]);
}

std::string resolveSysfsDevice(const std::string& classDirectory, const std::string& entry)
{
    const std::string link = sysfsAttributePath(classDirectory, entry, "device");
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) {
        TAMSA_RAISE(qxkoreerr_resourceNotFound).add("func", "resolveSysfsDevice").add("path", link).raise();
    }
    return resolved;
}

PciAddress parsePciAddress(const char* text)
{
    PciAddress address;
    // Each ++text steps over a separator just matched, so the parse never runs past the NUL.
    // "0000:03:00.1" gives 0, 3, 0 and 1; "0000:03" stops after the bus and leaves device and
    // function 0.
    if (readHexField(text, address.domain) && *text == ':' && readHexField(++text, address.bus) && *text == ':' &&
        readHexField(++text, address.device) && *text == '.') {
        readHexField(++text, address.function);
    }
    return address;
}

std::string computePciSlotPath(const std::string& classDirectory, const std::string& entry)
{
    const std::string resolved = resolveSysfsDevice(classDirectory, entry);
    // For example, /sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0 starts with "0000:00", adds
    // ":e0" for 1c.0 (28 * 8 + 0 = 224) and ":00" for 00.0, giving "0000:00:e0:00". The bus
    // numbers below the root are left out.
    size_t position = resolved.find("/pci");
    if (position == std::string::npos) {
        return std::string();
    }
    position += 4;
    size_t end = resolved.find('/', position);
    if (end == std::string::npos) {
        end = resolved.size();
    }
    std::string slotPath = resolved.substr(position, end - position);
    position = end;
    // Position is at a '/' or at the end of the path on each test; the last component, the board
    // itself, is included.
    while (position < resolved.size() && resolved[position] == '/') {
        ++position;
        const PciAddress bridge = parsePciAddress(resolved.c_str() + position);
        char text[16];
        // A PCI device number up to 31 and a function up to 7 give at most 0xff, so two digits
        // suffice. A component that is no address adds ":00".
        snprintf(text, sizeof text, ":%02x", bridge.device * 8 + bridge.function);
        slotPath += text;
        position = resolved.find('/', position);
        if (position == std::string::npos) {
            position = resolved.size();
        }
    }
    return slotPath;
}

}  // namespace tamsacfx
