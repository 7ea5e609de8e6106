#pragma once

// What a 410 session keeps of its device entry: copied at creation, since
// the entry lives only as long as the configuration snapshot it came from.

#include <cstdint>
#include <string>

namespace tamsa {

struct Pxi410DeviceInfo {
    std::string interface_path;  // the board's device node
    std::string alias;
    uint32_t device_id = 0;      // 0x5B51 the 410, 0x5B52 the 410H
    uint32_t serial_number = 0;
};

}  // namespace tamsa
