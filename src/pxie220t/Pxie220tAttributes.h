/*
 * Fixes the numeric ids by which callers name an attribute in the session's typed get and set
 * calls. The session looks an id up among its rows for the value type asked for and refuses one
 * without a row as unsupported, so a constant here does not by itself make an attribute readable
 * or writable. Related ids run in step with a terminal or DAC number.
 */
#pragma once

// The attribute identifiers a 220T session serves.

#include <tamsa.h>

namespace tamsa::pxie220t {

inline constexpr ViAttr TAMSA_ATTR_RESERVED_INT32 = 1150000;
inline constexpr ViAttr TAMSA_ATTR_SERIAL_NUMBER = 1150001;
inline constexpr ViAttr TAMSA_ATTR_DEVICE_ID = 1150002;
// The level of PFI line n has id 1150100 + n, so PFI3 is 1150103.
inline constexpr ViAttr TAMSA_ATTR_PFI0_LEVEL = 1150100;
inline constexpr ViAttr TAMSA_ATTR_PFI1_LEVEL = 1150101;
inline constexpr ViAttr TAMSA_ATTR_PFI2_LEVEL = 1150102;
inline constexpr ViAttr TAMSA_ATTR_PFI3_LEVEL = 1150103;
inline constexpr ViAttr TAMSA_ATTR_PFI4_LEVEL = 1150104;
inline constexpr ViAttr TAMSA_ATTR_PFI5_LEVEL = 1150105;
// The DAC number falls as the id rises: 1150109 minus the id gives it, so 1150106 is DAC 3 and
// 1150108 is DAC 1.
inline constexpr ViAttr TAMSA_ATTR_OSCILLATOR_VOLTAGE = 1150106;
inline constexpr ViAttr TAMSA_ATTR_DAC2_VOLTAGE = 1150107;
inline constexpr ViAttr TAMSA_ATTR_DAC1_VOLTAGE = 1150108;
inline constexpr ViAttr TAMSA_ATTR_DAC0_VOLTAGE = 1150109;
// The flag of PFI line n has id 1150116 + n, 16 above the id of its level: PFI3 is 1150119 against
// 1150103.
inline constexpr ViAttr TAMSA_ATTR_PFI0_FLAG = 1150116;
inline constexpr ViAttr TAMSA_ATTR_PFI1_FLAG = 1150117;
inline constexpr ViAttr TAMSA_ATTR_PFI2_FLAG = 1150118;
inline constexpr ViAttr TAMSA_ATTR_PFI3_FLAG = 1150119;
inline constexpr ViAttr TAMSA_ATTR_PFI4_FLAG = 1150120;
inline constexpr ViAttr TAMSA_ATTR_PFI5_FLAG = 1150121;
inline constexpr ViAttr TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE = 1150200;
inline constexpr ViAttr TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE = 1150201;
inline constexpr ViAttr TAMSA_ATTR_1150202 = 1150202;
inline constexpr ViAttr TAMSA_ATTR_1150203 = 1150203;
inline constexpr ViAttr TAMSA_ATTR_PXI_TRIG_FOR_RESETTING_COUNTERS = 1150204;
inline constexpr ViAttr TAMSA_ATTR_1150300 = 1150300;
inline constexpr ViAttr TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE = 1150301;
inline constexpr ViAttr TAMSA_ATTR_PFI_TERMINAL_STATE = 1150302;
inline constexpr ViAttr TAMSA_ATTR_1150303 = 1150303;
inline constexpr ViAttr TAMSA_ATTR_1150304 = 1150304;
inline constexpr ViAttr TAMSA_ATTR_1150306 = 1150306;
inline constexpr ViAttr TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY = 1150400;
inline constexpr ViAttr TAMSA_ATTR_1150500 = 1150500;
inline constexpr ViAttr TAMSA_ATTR_1150501 = 1150501;
inline constexpr ViAttr TAMSA_ATTR_PLL_LOCKED = 1150502;
inline constexpr ViAttr TAMSA_ATTR_1150504 = 1150504;
inline constexpr ViAttr TAMSA_ATTR_1150505 = 1150505;
inline constexpr ViAttr TAMSA_ATTR_REDUCED_DDS_RANGE = 1150550;
inline constexpr ViAttr TAMSA_ATTR_1150600 = 1150600;
inline constexpr ViAttr TAMSA_ATTR_CALIBRATION_DIGEST = 1151303;

}  // namespace tamsa::pxie220t
