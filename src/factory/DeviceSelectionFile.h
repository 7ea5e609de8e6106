#pragma once

// The device-selection file: the serial number, in hexadecimal, of the one
// timing card on this machine that sessions may open. Its place is fixed;
// relocating the configuration folder does not move it.

#include <string>

namespace tamsa {

inline constexpr char kDeviceSelectionFile[] = "/var/lib/tamsa/syncConfig.txt";

// Whether the file names the serial number. Both texts are read as strtoll
// reads base 16 (leading blanks, a sign and "0x" accepted, the number
// ending at the first character that is no hexadecimal digit, so a trailing
// line feed does not matter). Any user may have made the file: it is
// opened through the folder's door (FolderFile), and one that does not
// open, holds more than 4 KiB or holds no number of 64 bits selects
// nothing, with a debug line naming it; nor does a serial number that is
// no such number get selected.
bool selectsSerialNumber(const std::string& serialNumber, const char* path = kDeviceSelectionFile);

}  // namespace tamsa
