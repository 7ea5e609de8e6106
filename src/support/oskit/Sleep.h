#pragma once

#include <cstdint>

namespace qx::oskit {

// Sleeps on the monotonic clock; an interrupting signal does not shorten it.
void sleepMilliseconds(uint32_t milliseconds);

}  // namespace qx::oskit
