#pragma once

// Reading the sysfs class entries that the timing card's driver publishes:
// one folder per board below the class directory, whose "device" link
// leads into the PCI tree. Every helper reads below the class directory it
// is given (normally kSysfsClassDirectory).

#include <cstdint>
#include <string>

namespace tamsacfx {

inline constexpr char kSysfsClassDirectory[] = "/sys/class/tamsa";

// A file that cannot be opened fails with -52006, one that cannot be read
// with -52024, as the drivers' device-interface files do: each is opened
// without waiting and read only where it is a regular file (-52024 for a
// FIFO, a socket or a folder), a page of it at most. What a whole board
// never shows (an empty line, a text that is no number, a configuration
// space too short for its revision, a file longer than a page) fails with
// -52006 naming the file: a board caught as it comes or goes, whose files
// are gone or not whole yet.

// The first line of a file without its line feed.
std::string readSysfsFirstLine(const std::string& path);

// classDirectory + "/" + entry + "/" + attribute.
std::string sysfsAttributePath(const std::string& classDirectory, const std::string& entry,
                               const char* attribute);

// The first line read as strtoul does with base 0 (0x hexadecimal, leading
// 0 octal, decimal), kept to its low 32 bits; the whole line must be the
// number.
uint32_t readSysfsUnsigned(const std::string& classDirectory, const std::string& entry, const char* attribute);

// The board's serial number: the first line of the entry's serial_number
// without a leading "0x" (an upper-case "0X" is kept); never empty.
std::string readSysfsSerialNumber(const std::string& classDirectory, const std::string& entry);

// The PCI revision id: byte 8 of the entry's device/config.
uint32_t readPciRevision(const std::string& classDirectory, const std::string& entry);

// The resolved target of the entry's "device" link; -52006 when it cannot
// be resolved.
std::string resolveSysfsDevice(const std::string& classDirectory, const std::string& entry);

// A PCI address domain:bus:device.function in hexadecimal. Fields that do
// not parse, and those after them, are 0.
struct PciAddress {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
};
PciAddress parsePciAddress(const char* text);

// The chain of PCI bridges from the root bus to the device: the root bus
// (e.g. 0000:00), then for each path component below it ":" and
// device * 8 + function in two hexadecimal digits. Empty for a resolved
// path without "/pci".
std::string computePciSlotPath(const std::string& classDirectory, const std::string& entry);

}  // namespace tamsacfx
