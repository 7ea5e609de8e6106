// The status codes the terminal sub-session, routing and measurement tests
// expect, as the failures carry them.
#pragma once

#include <cstdint>

namespace pxi410test {

inline constexpr uint32_t kTerminalInvalid = 0xBFFA4036u;
inline constexpr uint32_t kInvParameter = 0xBFFF0078u;
inline constexpr uint32_t kFeatureNotSupported = 0xBFFA4003u;
inline constexpr uint32_t kRsrcReserved = 0xBFFA4047u;
inline constexpr uint32_t kRsrcNotReserved = 0xBFFA4048u;
inline constexpr uint32_t kPeriodTooShort = 0xBFFA4058u;
inline constexpr uint32_t kPeriodTooLarge = 0xBFFA405Du;
inline constexpr uint32_t kDriverTimeout = 0xBFFA400Bu;
inline constexpr uint32_t kSwBufferFull = 0xBFFA404Au;
inline constexpr uint32_t kOverflow = 0xBFFA4019u;
inline constexpr uint32_t kTimeSnapped = 0xBFFA4064u;

}  // namespace pxi410test
