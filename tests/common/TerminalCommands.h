// The 32-byte commands of the timing card's terminal files as tests compare
// them: one built from its fields, and a terminal's accepted bytes split
// into commands.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace terminalcommands {

using Command = std::vector<uint8_t>;

// The type, then the words at bytes 8, 16, 24 and 28 (a future time event's
// level and time; a clock's start, stop, high and low ticks); the rest 0.
inline Command command(uint32_t type, uint64_t at8, uint64_t at16 = 0, uint32_t at24 = 0, uint32_t at28 = 0)
{
    Command bytes(32, 0);
    std::memcpy(&bytes[0], &type, 4);
    std::memcpy(&bytes[8], &at8, 8);
    std::memcpy(&bytes[16], &at16, 8);
    std::memcpy(&bytes[24], &at24, 4);
    std::memcpy(&bytes[28], &at28, 4);
    return bytes;
}

inline std::vector<Command> split(const std::vector<uint8_t>& bytes)
{
    std::vector<Command> out;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        out.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 32);
    }
    return out;
}

}  // namespace terminalcommands
