/*
 * Sleeps for a relative time and, after EINTR, continues with the remainder clock_nanosleep wrote
 * back.
 */
#include "support/oskit/Sleep.h"

#include <cerrno>
#include <ctime>

namespace qx::oskit {

void sleepMilliseconds(uint32_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one second.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

}  // namespace qx::oskit
