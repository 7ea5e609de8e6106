#pragma once

// Values of the attributes a 410 session answers itself. Their ids are
// tamsa.h's; the time-reference attributes it hands on, or answers for the
// active time reference, are those of the attribute dictionary
// (tidex/TidexApiAttrDict.h).

#include <tamsa.h>

namespace tamsa::pxi410 {

// What a terminal's time-stamp buffer holds until it is set.
inline constexpr ViInt32 kDefaultTimeStampBufferSize = 1000;
// Nanoseconds between two time stamps the board can tell apart.
inline constexpr ViInt32 kTimeStampResolution = 10;

}  // namespace tamsa::pxi410
