#include "pxi410/BoardTime.h"

#include <limits>

#include "support/Raise.h"

namespace tamsa::pxi410 {

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000u;

}  // namespace

void splitBoardTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds,
                    const char* func)
{
    const uint64_t wholeSeconds = ns / kNanosPerSecond;
    if (wholeSeconds > std::numeric_limits<ViUInt32>::max()) {
        TAMSA_RAISE(tamsaerr_overflow).add("func", func).raise();
    }
    *seconds = static_cast<ViUInt32>(wholeSeconds);
    *nanoseconds = static_cast<ViUInt32>(ns % kNanosPerSecond);
    *fractionalNanoseconds = 0;
}

void convertToGWTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds)
{
    splitBoardTime(ns, seconds, nanoseconds, fractionalNanoseconds, "convertToGWTime");
}

uint64_t joinBoardTime(ViUInt32 seconds, ViUInt32 nanoseconds) noexcept
{
    return static_cast<uint64_t>(seconds) * kNanosPerSecond + nanoseconds;
}

}  // namespace tamsa::pxi410
