#pragma once

// The device-selection file: the serial number, in hexadecimal, of the one
// timing card on this machine that sessions may open. Its place is fixed;
// relocating the configuration folder does not move it.

#include <string>

namespace tamsa {

inline constexpr char kDeviceSelectionFile[] = "/var/lib/tamsa/syncConfig.txt";

// Whether the file names the serial number; false when it cannot be opened
// or read. Both texts are read as strtoll reads base 16 (leading blanks, a
// sign and "0x" accepted, the number ending at the first character that is
// no hexadecimal digit, so a trailing line feed does not matter): a text
// without a digit throws std::invalid_argument, a number beyond 64 bits
// std::out_of_range; the serial number is read first.
bool selectsSerialNumber(const std::string& serialNumber, const char* path = kDeviceSelectionFile);

}  // namespace tamsa
