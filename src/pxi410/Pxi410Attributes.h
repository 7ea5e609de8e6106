#pragma once

// The attribute identifiers a 410 session answers itself, from the board,
// its device entry or the session. The time-reference attributes it hands
// on, or answers for the active time reference, are those of the
// attribute dictionary (tidex/TidexApiAttrDict.h).

#include <tamsa.h>

namespace tamsa::pxi410 {

inline constexpr ViAttr TAMSA_ATTR_RESERVED_INT32 = 1150000;
inline constexpr ViAttr TAMSA_ATTR_SERIAL_NUMBER = 1150001;
inline constexpr ViAttr TAMSA_ATTR_DEVICE_ID = 1150002;
inline constexpr ViAttr TAMSA_ATTR_OSCILLATOR_VOLTAGE = 1150106;
inline constexpr ViAttr TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE = 1150200;
inline constexpr ViAttr TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE = 1150201;
inline constexpr ViAttr TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE = 1150301;
inline constexpr ViAttr TAMSA_ATTR_PFI_TERMINAL_STATE = 1150302;
inline constexpr ViAttr TAMSA_ATTR_PLL_LOCKED = 1150502;
inline constexpr ViAttr TAMSA_ATTR_1588_IP_ADDRESS = 1150700;
inline constexpr ViAttr TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE = 1150718;
inline constexpr ViAttr TAMSA_ATTR_AVAILABLE_TIMESTAMPS = 1150719;
inline constexpr ViAttr TAMSA_ATTR_TIMESTAMP_RESOLUTION = 1150720;
inline constexpr ViAttr TAMSA_ATTR_TIME_REFERENCE_PRESENT = 1150800;

// What a terminal's time-stamp buffer holds until it is set.
inline constexpr ViInt32 kDefaultTimeStampBufferSize = 1000;
// Nanoseconds between two time stamps the board can tell apart.
inline constexpr ViInt32 kTimeStampResolution = 10;

}  // namespace tamsa::pxi410
