#include "config/SyncDeviceSupport.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/Raise.h"
#include "support/qxkore/tStatus.h"

namespace tamsacfx {

namespace {

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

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

}  // namespace

std::string readSysfsFirstLine(const std::string& path)
{
    File file(fopen(path.c_str(), "re"));
    if (!file) {
        return std::string();
    }
    char* line = nullptr;
    size_t room = 0;
    const ssize_t length = getline(&line, &room, file.get());
    std::string text;
    if (length > 0) {
        text.assign(line, static_cast<size_t>(length));
        if (text.back() == '\n') {
            text.pop_back();
        }
    }
    free(line);
    return text;
}

std::string sysfsAttributePath(const std::string& classDirectory, const std::string& entry, const char* attribute)
{
    return classDirectory + "/" + entry + "/" + attribute;
}

uint32_t readSysfsUnsigned(const std::string& classDirectory, const std::string& entry, const char* attribute)
{
    const std::string line = readSysfsFirstLine(sysfsAttributePath(classDirectory, entry, attribute));
    return static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 0));
}

uint32_t readPciRevision(const std::string& classDirectory, const std::string& entry)
{
    unsigned char config[64] = {};
    File file(fopen(sysfsAttributePath(classDirectory, entry, "device/config").c_str(), "rbe"));
    if (!file) {
        return 0;
    }
    // The revision is byte 8 of the configuration space.
    if (fread(config, 1, sizeof config, file.get()) <= 8) {
        return 0;
    }
    return config[8];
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
    if (readHexField(text, address.domain) && *text == ':' && readHexField(++text, address.bus) && *text == ':' &&
        readHexField(++text, address.device) && *text == '.') {
        readHexField(++text, address.function);
    }
    return address;
}

std::string computePciSlotPath(const std::string& classDirectory, const std::string& entry)
{
    const std::string resolved = resolveSysfsDevice(classDirectory, entry);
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
    while (position < resolved.size() && resolved[position] == '/') {
        ++position;
        const PciAddress bridge = parsePciAddress(resolved.c_str() + position);
        char text[16];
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
