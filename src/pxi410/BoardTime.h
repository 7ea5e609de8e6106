#pragma once

// The board clock counts nanoseconds since 1970 in 64 bits; the C API
// passes times as seconds, nanoseconds and fractional nanoseconds.

#include <cstdint>

#include "tamsa.h"

namespace tamsa::pxi410 {

// seconds = ns / 1e9, nanoseconds = the rest, fractional nanoseconds 0,
// when the seconds fit in 32 bits; otherwise false and nothing is written.
// Inline for readers that split many stamps.
inline bool trySplitBoardTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds,
                              ViUInt16* fractionalNanoseconds) noexcept
{
    constexpr uint64_t nanosPerSecond = 1000000000u;
    const uint64_t wholeSeconds = ns / nanosPerSecond;
    if (wholeSeconds > 0xFFFFFFFFu) {
        return false;
    }
    *seconds = static_cast<ViUInt32>(wholeSeconds);
    *nanoseconds = static_cast<ViUInt32>(ns % nanosPerSecond);
    *fractionalNanoseconds = 0;
    return true;
}

// trySplitBoardTime; seconds beyond 32 bits fail with tamsaerr_overflow
// naming `func`, and nothing is written.
void splitBoardTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds,
                    const char* func);

// splitBoardTime for the time stamps, failing as "convertToGWTime".
void convertToGWTime(uint64_t ns, ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractionalNanoseconds);

// seconds * 1e9 + nanoseconds, which 64 bits always hold; nanoseconds of 1e9 or more carry
// into the seconds; fractional nanoseconds are below the board's resolution.
uint64_t joinBoardTime(ViUInt32 seconds, ViUInt32 nanoseconds) noexcept;

}  // namespace tamsa::pxi410
