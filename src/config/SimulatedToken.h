#pragma once

// A simulated device is named after its file ("FAKE:TAMSA:" and the file's
// stem); every other token is a device's that the machine enumerates.

#include <string_view>

namespace qxjsonconfig {

inline constexpr std::string_view kSimulatedTokenPrefix = "FAKE:TAMSA:";

inline bool isSimulatedToken(std::string_view token) { return token.starts_with(kSimulatedTokenPrefix); }

}  // namespace qxjsonconfig
