// Small utilities of the device-access layer.
#pragma once

#include <cstdint>

#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

// n bytes from the non-throwing new[] (release with delete[]); NULL with
// qxkoreerr_memoryFull in the status when the allocation fails, NULL
// without a call when the status already holds an error.
char* koreNewArray(uint64_t n, nQXKORES100::tStatus* status) noexcept;

// Writes `value` as text in `base` (2 to 36): "0x" before base 16, nothing
// before base 10, the base in decimal and "#" before any other; digits
// upper case. The caller gives at least kFormatUnsignedRoom bytes. Returns
// the position of the terminating NUL. Another base writes the empty text.
inline constexpr unsigned kFormatUnsignedRoom = 67;
char* formatUnsigned(char* out, uint64_t value, uint64_t base) noexcept;

}  // namespace tamsa::nQXKORE000
