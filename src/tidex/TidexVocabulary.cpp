/*
 * Translates between the names the service uses and the numbers reported for them. Clock
 * accuracies and time sources go through maps, and a failed lookup returns a fallback number. Port
 * states and BMCA modes go through arrays in which the position of a name is its number, and an
 * unknown name raises. A time source takes two steps: name to code, then code to ordinal.
 */
#include "tidex/TidexVocabulary.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <tamsa.h>

#include "support/Raise.h"

namespace tamsa {

// Binding a reference to a map made with new means no destructor is registered for exit. The map
// is filled during dynamic initialisation, so a static initialiser in another source file must not
// rely on it.
const std::map<std::string, uint8_t>& clockAccuracyCodeByName = *new const std::map<std::string, uint8_t>{
    {"WITHIN_25NS", 0x20},   {"WITHIN_100NS", 0x21}, {"WITHIN_250NS", 0x22},    {"WITHIN_1US", 0x23},
    {"WITHIN_2.5US", 0x24},  {"WITHIN_10US", 0x25},  {"WITHIN_25US", 0x26},     {"WITHIN_100US", 0x27},
    {"WITHIN_250US", 0x28},  {"WITHIN_1MS", 0x29},   {"WITHIN_2.5MS", 0x2A},    {"WITHIN_10MS", 0x2B},
    {"WITHIN_25MS", 0x2C},   {"WITHIN_100MS", 0x2D}, {"WITHIN_250MS", 0x2E},    {"WITHIN_1S", 0x2F},
    {"WITHIN_10S", 0x30},    {"GREATER_THAN_10S", 0x31}, {"ACCURACY_UNKNOWN", 0xFE},
};

// Each code here also has an entry in timeSourceOrdinalByCode. A name added here alone would get
// its code but the ordinal 0.
const std::map<std::string, int32_t>& timeSourceCodeByName = *new const std::map<std::string, int32_t>{
    {"ATOMIC_CLOCK", 0x10}, {"GPS", 0x20},   {"TERRESTRIAL_RADIO", 0x30},   {"PTP", 0x40},
    {"NTP", 0x50},          {"HAND_SET", 0x60}, {"OTHER", 0x90},            {"INTERNAL_OSCILLATOR", 0xA0},
    {"ALTERNATE_PTP", 0xFE}, {"RESERVED", 0xFF},
};

// The codes have gaps but the ordinals run on: "INTERNAL_OSCILLATOR" is 0xA0 and becomes 8.
const std::map<int32_t, int32_t>& timeSourceOrdinalByCode = *new const std::map<int32_t, int32_t>{
    {0x10, 1}, {0x20, 2}, {0x30, 3}, {0x40, 4}, {0x50, 5}, {0x60, 6}, {0x90, 7}, {0xA0, 8}, {0xFE, 9}, {0xFF, 10},
};

int32_t lookupClockAccuracyCode(const std::string& name) {
    const auto found = clockAccuracyCodeByName.find(name);
    // The codes are unsigned bytes widened to int32_t, so "ACCURACY_UNKNOWN" returns 254, and only
    // an unknown name is negative.
    return found == clockAccuracyCodeByName.end() ? -2 : found->second;
}

int32_t lookupTimeSourceCode(const std::string& name) {
    const auto found = timeSourceCodeByName.find(name);
    return found == timeSourceCodeByName.end() ? 0 : found->second;
}

int32_t lookupTimeSourceOrdinal(int32_t code) {
    const auto found = timeSourceOrdinalByCode.find(code);
    return found == timeSourceOrdinalByCode.end() ? 0 : found->second;
}

namespace {

// The port-state names in the order of their IEEE 1588-2008 numbers.
constexpr std::array<const char*, 9> kPortStateNames = {
    "PTP_INITIALIZING", "PTP_FAULTY",  "PTP_DISABLED",     "PTP_LISTENING", "PTP_PRE_MASTER",
    "PTP_MASTER",       "PTP_PASSIVE", "PTP_UNCALIBRATED", "PTP_SLAVE",
};
// This and the next constant are zero-based positions in kPortStateNames and must change with it.
constexpr int32_t kPortStateMaster = 5;
constexpr int32_t kPortStateSlave = 8;

// The position is the mode number in both directions, so "masterslave" is 1. Reordering the names
// would change the reported numbers.
constexpr std::array<const char*, 3> kBmcaModeNames = {"slaveonly", "masterslave", "masteronly"};

// The index of the text among the names, or -1.
template <size_t N>
int32_t indexOf(const std::array<const char*, N>& names, const std::string& text) {
    // One side of the comparison is a std::string, so the characters are compared and not the
    // pointers.
    const auto found = std::find(names.begin(), names.end(), text);
    return found == names.end() ? -1 : static_cast<int32_t>(std::distance(names.begin(), found));
}

} // namespace

int32_t getPtpPortStateEnumFromString(const std::string& text) {
    const int32_t state = indexOf(kPortStateNames, text);
    if (state < 0)
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getPtpPortStateEnumFromString").raise();
    return state;
}

int32_t get8021asPortStateEnumFromString(const std::string& text) {
    const int32_t state = indexOf(kPortStateNames, text);
    if (state < 0)
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "get8021asPortStateEnumFromString").raise();
    // Unknown names have raised by now, so the final 3 stands only for known states. "PTP_MASTER"
    // has index 5 and returns 6, "PTP_PASSIVE" has index 6 and returns 3.
    if (state == kPortStateMaster)
        return 6;
    if (state == kPortStateSlave)
        return 9;
    return 3;
}

int32_t getBmcaModeEnumFromString(const std::string& text) {
    const int32_t mode = indexOf(kBmcaModeNames, text);
    if (mode < 0)
        TAMSA_RAISE(tamsaerr_internalSoftware).add("func", "getBmcaModeEnumFromString").raise();
    return mode;
}

std::string getBmcaModeStringFromEnum(int32_t mode) {
    // Both bounds are checked before the cast, which would turn a negative mode into a huge index.
    if (mode < 0 || mode >= static_cast<int32_t>(kBmcaModeNames.size()))
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "getBmcaModeStringFromEnum").raise();
    return kBmcaModeNames[static_cast<size_t>(mode)];
}

} // namespace tamsa
