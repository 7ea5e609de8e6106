// The service reports some IEEE 1588-2008 properties of its time references
// as names; the C API reports them as numbers. These constant tables
// translate between the two. They are built at library load and never
// change, so any thread may read them without a lock; they are never
// destroyed, so calls made during exit still find them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tamsa {

// clockAccuracy codes of IEEE 1588-2008 under the names the service uses.
extern const std::map<std::string, uint8_t>& clockAccuracyCodeByName;
// timeSource codes of IEEE 1588-2008, and the ordinal 1..10 the C API
// reports for each.
extern const std::map<std::string, int32_t>& timeSourceCodeByName;
extern const std::map<int32_t, int32_t>& timeSourceOrdinalByCode;

// The instances a 410 session addresses when its caller names none.
inline constexpr char default1588TrId[] = "IEEE 1588-2008_1";
inline constexpr char default8021ASTrId[] = "IEEE 802.1AS-2011_1";
inline constexpr char defaultIrigTrId[] = "IRIG-B_1";
inline constexpr char defaultGpsTrId[] = "GPS_1";
inline constexpr char defaultPpsTrId[] = "PPS_1";

// Names compare exactly (case-sensitive, no trimming).
// -2 for an unknown name: its low byte is 0xFE, the code of
// "ACCURACY_UNKNOWN", so callers that keep the low byte read an unknown
// name like an unknown accuracy.
int32_t lookupClockAccuracyCode(const std::string& name);
// 0 for an unknown name; 0 has no ordinal.
int32_t lookupTimeSourceCode(const std::string& name);
// 0 for a code without an ordinal.
int32_t lookupTimeSourceOrdinal(int32_t code);

// Port states and BMCA modes, which the service reports as names. An
// unknown name fails with tamsaerr_internalSoftware; a BMCA mode other
// than 0, 1 or 2 with tamsaerr_invParameter.
int32_t getPtpPortStateEnumFromString(const std::string& text);
// IEEE 802.1AS-2011 knows only master (6), slave (9) and the rest (3).
int32_t get8021asPortStateEnumFromString(const std::string& text);
int32_t getBmcaModeEnumFromString(const std::string& text);
std::string getBmcaModeStringFromEnum(int32_t mode);

} // namespace tamsa
