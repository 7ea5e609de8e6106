/*
 * Converts between the board's 64-bit nanosecond count and the split time of the C API, turning
 * the inline splitter's false result into an exception.
 */
#include "pxi410/BoardTime.h"

#include "support/Raise.h"

namespace tamsa::pxi410 {

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000u;

}  // namespace

void splitBoardTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds,
                    const char* func)
{
    if (!trySplitBoardTime(ns, seconds, nanoseconds, fractionalNanoseconds)) {
        TAMSA_RAISE(tamsaerr_overflow).add("func", func).raise();
    }
}

void convertToGWTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds)
{
    splitBoardTime(ns, seconds, nanoseconds, fractionalNanoseconds, "convertToGWTime");
}

uint64_t joinBoardTime(ViUInt32 seconds, ViUInt32 nanoseconds) noexcept
{
    // The cast widens before the multiplication: in 32 bits, 5 seconds would already wrap,
    // 5000000000 being above 4294967295.
    return static_cast<uint64_t>(seconds) * kNanosPerSecond + nanoseconds;
}

}  // namespace tamsa::pxi410
