// Reading the small files that the kernel drivers publish under
// /proc/driver/qx.
#pragma once

#include <cstdint>

#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

// The most a file of the layout is read at once.
inline constexpr uint64_t kDevEnumReadLimit = 4096;

// Opens `path` (ten tries; -52006 when all fail) and reads at most
// kDevEnumReadLimit bytes into `bytes` (-52024 on a read error). Returns
// the byte count, or kDevEnumReadLimit + 1 for a longer file, which no
// caller's room can take; nothing happens while the status holds an error.
uint64_t readDevEnumFile(const char* path, char (&bytes)[kDevEnumReadLimit], nQXKORES100::tStatus* status);

// Sets the code for content larger than the room the caller has.
void setDevEnumTooLarge(nQXKORES100::tStatus* status);

}  // namespace tamsa::nQXKORE000
