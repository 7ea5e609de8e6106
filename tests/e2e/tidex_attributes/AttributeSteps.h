#pragma once

// One attribute scenario for the time-reference session, as a caller of the
// C API plays it: typed reads and writes, the selection and protocol
// operations, and the failures along the way, each with the outcome the
// caller must see. The steps run in order against AttributeScenario.json;
// every manager must give the same outcomes and leave the service in the
// state of ExpectedState.json.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <tamsa.h>

namespace attrscenario {

// Attribute ids as a caller writes them.
enum : ViAttr {
    kPortState1588 = 1150712,
    kStepsRemoved = 1150716,
    kLocalClockId1588 = 1150729,
    kLocalClockClass1588 = 1150730,
    kLocalClockAccuracy1588 = 1150731,
    kPriority1_1588 = 1150732,
    kPriority2_1588 = 1150733,
    kGmClockAccuracy1588 = 1150736,
    kGmPriority1_1588 = 1150737,
    kGmPriority2_1588 = 1150738,
    kLogSyncInterval1588 = 1150739,
    kMeanPathDelay = 1150740,
    kGmIpAddress = 1150741,
    kBmcaMode = 1150742,
    kInterface1588 = 1150743,
    kLeap61 = 1150764,
    kTimeTraceable = 1150765,
    kFrequencyTraceable = 1150766,
    kTimeSource = 1150768,
    kNotAnAttribute = 1150800,
    kSelectedTrOffset = 1150802,
    kCorrectionNanos = 1150804,
    kUtcOffset = 1150805,
    kUtcOffsetValid = 1150806,
    kLastSyncId = 1150807,
    kSelectedTrOffsetNanos = 1150808,
    kSelectedTrType = 1150809,
    kTrType = 1150810,
    kSelectedTr = 1150811,
    kTrEnabled = 1150812,
    kTrIsSelected = 1150813,
    kTrPriority = 1150853,
    kGpsAntennaConnected = 1150900,
    kGpsRecalculatePosition = 1150901,
    kGpsSatellitesAvailable = 1150902,
    kGpsSelfSurveyPercentComplete = 1150903,
    kGpsMobileMode = 1150904,
    kPortState8021AS = 1151100,
    kLocalClockId8021AS = 1151101,
    kClockAccuracy8021AS = 1151103,
    kGmClockAccuracy8021AS = 1151108,
    kNeighborPropDelayThreshold = 1151114,
    kAsCapable = 1151115,
    kIrigMode = 1151200,
    kPpsTerminal = 1151250,
    kPpsUseManualTime = 1151251,
    kPpsInitialTimeSeconds = 1151252,
};

// The instances of the scenario in the service's order.
inline const char* const kInstances[] = {
    "IEEE 1588-2008_1", "IEEE 1588-2008_2", "IEEE 1588-2008 BC_1", "IEEE 802.1AS-2011_1",
    "IEEE 802.1AS-2011 TAB_1", "GPS_1", "IRIG-B_1", "PPS_1", "Free Running_1"};
constexpr size_t kInstanceCount = sizeof kInstances / sizeof kInstances[0];

inline const char* const kOc1 = "IEEE 1588-2008_1";
inline const char* const kOc2 = "IEEE 1588-2008_2";
inline const char* const kBc = "IEEE 1588-2008 BC_1";
inline const char* const kAs = "IEEE 802.1AS-2011_1";
inline const char* const kTab = "IEEE 802.1AS-2011 TAB_1";
inline const char* const kGps = "GPS_1";
inline const char* const kIrig = "IRIG-B_1";
inline const char* const kPps = "PPS_1";
inline const char* const kFree = "Free Running_1";

enum class Call { getInt32, setInt32, getReal64, setReal64, getBoolean, setBoolean, getString, setString,
                  operation, flags };

// What a getter's output holds when the getter did not write it.
constexpr ViInt32 kUntouchedInt32 = -7777;
constexpr ViReal64 kUntouchedReal64 = -7777.25;
constexpr ViBoolean kUntouchedBoolean = 7;
inline const char* const kUntouchedText = "untouched";

// Enable flag and priority of every instance, in the service's order.
using Flags = std::array<std::pair<ViBoolean, ViInt32>, kInstanceCount>;

struct Step {
    Call call;
    const char* item = nullptr;
    ViAttr attribute = 0;
    ViStatus status = VI_SUCCESS;
    // A setter's input, or a getter's expected output (the untouched value
    // when the getter fails).
    ViInt32 int32 = 0;
    ViReal64 real64 = 0;
    ViBoolean boolean = 0;
    const char* text = nullptr;
    // A getter called without an output.
    bool noOutput = false;
    ViStatus (*operation)(ViSession) = nullptr;
    const char* operationName = nullptr;
    Flags flags{};
};

template <typename T>
Step valueStep(Call call, T Step::*field, const char* item, ViAttr attribute, T value, ViStatus status) {
    Step s{call, item, attribute, status};
    s.*field = value;
    return s;
}

// A getter's expected output; a failing getter must leave it untouched.
inline Step getI32(const char* item, ViAttr attribute, ViInt32 expected, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::getInt32, &Step::int32, item, attribute, status ? kUntouchedInt32 : expected, status);
}
inline Step getR64(const char* item, ViAttr attribute, ViReal64 expected, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::getReal64, &Step::real64, item, attribute, status ? kUntouchedReal64 : expected, status);
}
inline Step getBool(const char* item, ViAttr attribute, ViBoolean expected, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::getBoolean, &Step::boolean, item, attribute, status ? kUntouchedBoolean : expected, status);
}
inline Step getStr(const char* item, ViAttr attribute, const char* expected, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::getString, &Step::text, item, attribute, status ? kUntouchedText : expected, status);
}
inline Step failI32(const char* item, ViAttr attribute, ViStatus status) { return getI32(item, attribute, 0, status); }
inline Step failR64(const char* item, ViAttr attribute, ViStatus status) { return getR64(item, attribute, 0, status); }
inline Step failBool(const char* item, ViAttr attribute, ViStatus status) { return getBool(item, attribute, 0, status); }
inline Step failStr(const char* item, ViAttr attribute, ViStatus status) { return getStr(item, attribute, "", status); }

inline Step setI32(const char* item, ViAttr attribute, ViInt32 value, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::setInt32, &Step::int32, item, attribute, value, status);
}
inline Step setR64(const char* item, ViAttr attribute, ViReal64 value, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::setReal64, &Step::real64, item, attribute, value, status);
}
inline Step setBool(const char* item, ViAttr attribute, ViBoolean value, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::setBoolean, &Step::boolean, item, attribute, value, status);
}
inline Step setStr(const char* item, ViAttr attribute, const char* value, ViStatus status = VI_SUCCESS) {
    return valueStep(Call::setString, &Step::text, item, attribute, value, status);
}
inline Step withoutOutput(Step s) {
    s.noOutput = true;
    return s;
}
#define ATTRSCENARIO_OPERATION(function) operationStep(function, #function)
inline Step operationStep(ViStatus (*function)(ViSession), const char* name) {
    Step s{Call::operation};
    s.operation = function;
    s.operationName = name;
    return s;
}
// Reads the enable flag and the priority of every instance.
inline Step flags(const Flags& expected) {
    Step s{Call::flags};
    s.flags = expected;
    return s;
}

constexpr ViStatus kNsupAttr = tamsaerr_nsupAttr;
constexpr ViStatus kAttrReadonly = tamsaerr_attrReadonly;
constexpr ViStatus kInvParameter = tamsaerr_invParameter;
constexpr ViStatus kTrAttrNotFound = tamsaerr_trAttrNotFound;
constexpr ViStatus kTrInstanceNotFound = tamsaerr_trInstanceNotFound;
constexpr ViStatus kTrTypeMismatch = tamsaerr_trTypeMismatch;
constexpr ViStatus kTerminalNotSpecified = tamsaerr_terminalNotSpecified;
constexpr ViStatus kInvalidType = tamsaerr_invalidType;
constexpr ViStatus kInternalSoftware = tamsaerr_internalSoftware;

inline const std::vector<Step>& steps() {
    static const std::vector<Step> table = {
        // Types and the selection, as the service reports them.
        getStr(kOc1, kTrType, "IEEE 1588-2008"),
        getStr(kFree, kTrType, "Free Running"),
        getStr(nullptr, kSelectedTr, "GPS_1"),
        getStr(kPps, kSelectedTrType, "GPS"), // the item is not looked at
        getR64(nullptr, kSelectedTrOffset, -1500 / 1e9),
        getR64(kOc1, kSelectedTrOffsetNanos, -1500.0),
        getBool(kGps, kTrIsSelected, 1),
        getBool(kPps, kTrIsSelected, 0),
        failBool("Nowhere_1", kTrIsSelected, kTrInstanceNotFound),

        // The dictionary's checks, in their order.
        failI32(kOc1, kNotAnAttribute, kNsupAttr),
        failI32(nullptr, kPortState1588, kTerminalNotSpecified),
        failI32("", kPortState1588, kTerminalNotSpecified),
        failI32(kGps, kPortState1588, kTrTypeMismatch),
        failI32(kBc, kPortState1588, kTrTypeMismatch),
        failStr(kOc1, kPriority1_1588, kInvalidType),
        failStr("Nowhere_1", kPriority1_1588, kTrInstanceNotFound),
        withoutOutput(failI32(kOc1, kPriority1_1588, kInvParameter)),
        withoutOutput(failR64(kOc1, kMeanPathDelay, kInvParameter)),
        withoutOutput(failBool(kOc1, kTimeTraceable, kInvParameter)),
        setStr(kOc1, kInterface1588, nullptr, kInvParameter),

        // Enumerations reported as names.
        getI32(kOc1, kPortState1588, 8),
        getI32(kAs, kPortState8021AS, 3), // PTP_PASSIVE
        failI32(kOc2, kPortState1588, kInternalSoftware),
        getI32(kOc1, kBmcaMode, 1),
        failI32(kOc2, kBmcaMode, kInternalSoftware),
        getI32(kOc1, kTimeSource, 2),
        getI32(kOc2, kTimeSource, 0),
        getI32(kOc1, kLocalClockAccuracy1588, 2),
        getI32(kOc1, kGmClockAccuracy1588, 0),
        getI32(kOc2, kLocalClockAccuracy1588, 0),
        getI32(kBc, kLocalClockAccuracy1588, 4), // the boundary clock's own member
        getI32(kBc, kLocalClockClass1588, 6),
        getI32(kOc1, kLocalClockClass1588, 248),
        getI32(kAs, kClockAccuracy8021AS, 33),   // a number
        getI32(kAs, kGmClockAccuracy8021AS, 34), // a name
        getI32(kTab, kGmClockAccuracy8021AS, 254), // null
        getI32(kTab, kClockAccuracy8021AS, 254),   // empty
        getI32(kAs, kNeighborPropDelayThreshold, 800),
        failI32(kTab, kNeighborPropDelayThreshold, kTrTypeMismatch),

        // Plain members of each type.
        getI32(kOc1, kGmPriority1_1588, 127),
        getI32(kOc1, kGmPriority2_1588, -12),
        getI32(kOc1, kPriority2_1588, kUntouchedInt32), // null leaves the output as it was
        failI32(kOc2, kStepsRemoved, kInternalSoftware),
        failI32(kOc2, kLogSyncInterval1588, kInternalSoftware),
        getI32(kGps, kGpsSatellitesAvailable, 9),
        getI32(kGps, kGpsSelfSurveyPercentComplete, 100),
        getI32(kGps, kLastSyncId, 3),
        getI32(kFree, kTrPriority, 6),
        getBool(kOc1, kTimeTraceable, 1),
        getBool(kOc1, kLeap61, 0),
        failBool(kOc1, kFrequencyTraceable, kTrAttrNotFound),
        getBool(kGps, kGpsAntennaConnected, 1),
        getBool(kAs, kAsCapable, 1),
        getR64(kOc1, kMeanPathDelay, 1.5e-06),
        getR64(kOc2, kMeanPathDelay, 0.0), // not available yet
        failR64(nullptr, kCorrectionNanos, kNsupAttr),
        setR64(nullptr, kCorrectionNanos, 1.0, kNsupAttr),
        getStr(kOc1, kGmIpAddress, "192.0.2.10"),
        getStr(kOc1, kLocalClockId1588, "00:11:22:ff:fe:33:44:01"),
        getStr(kTab, kLocalClockId8021AS, ""),
        getStr(kIrig, kIrigMode, "DC"),

        // The UTC offset: read only where the name says IEEE 1588-2008 and
        // the type has a member; never written.
        getI32(kOc1, kUtcOffset, 37),
        getI32(kGps, kUtcOffset, 0),
        getI32(kBc, kUtcOffset, 0),
        getI32(nullptr, kUtcOffset, 0),
        getBool(kOc1, kUtcOffsetValid, 1),
        getBool(kGps, kUtcOffsetValid, 0),
        getBool(nullptr, kUtcOffsetValid, 0),
        setI32(kOc1, kUtcOffset, 36, kAttrReadonly),
        setI32(nullptr, kUtcOffset, 36, kAttrReadonly),
        setBool(nullptr, kUtcOffsetValid, 1, kAttrReadonly),
        // An attribute that needs no item has no instance to write to: a
        // NULL item is the empty one, which the service does not know.
        setR64(nullptr, kSelectedTrOffset, 1.0, kTrInstanceNotFound),
        setR64("", kSelectedTrOffset, 1.0, kTrInstanceNotFound),
        setStr(nullptr, kSelectedTr, "GPS_1", kTrInstanceNotFound),

        // Writes, each read back.
        setStr(kOc1, kInterface1588, "eth2"),
        getStr(kOc1, kInterface1588, "eth2"),
        setStr(kPps, kPpsTerminal, "PFI1"),
        getStr(kPps, kPpsTerminal, "PFI1"),
        // Quotes, backslashes and multi-byte characters travel unchanged.
        setStr(kIrig, kIrigMode, "DC \"B\" \\ \u00b5s"),
        getStr(kIrig, kIrigMode, "DC \"B\" \\ \u00b5s"),
        setStr(kIrig, kIrigMode, "AM"),
        getStr(kIrig, kIrigMode, "AM"),
        setI32(kOc1, kPriority1_1588, 100),
        getI32(kOc1, kPriority1_1588, 100),
        setI32(kOc1, kLogSyncInterval1588, -4),
        getI32(kOc1, kLogSyncInterval1588, -4),
        setI32(kPps, kPpsInitialTimeSeconds, 1700000000),
        getI32(kPps, kPpsInitialTimeSeconds, 1700000000),
        setI32(kIrig, kTrPriority, 9),
        getI32(kIrig, kTrPriority, 9),
        setI32(kOc1, kBmcaMode, 2),
        getI32(kOc1, kBmcaMode, 2),
        setI32(kOc1, kBmcaMode, 0),
        getI32(kOc1, kBmcaMode, 0),
        setI32(kOc1, kBmcaMode, 3, kInvParameter),
        setI32(kOc1, kBmcaMode, -1, kInvParameter),
        getI32(kOc1, kBmcaMode, 0),
        setR64(kOc1, kMeanPathDelay, 1.5e6),
        getR64(kOc1, kMeanPathDelay, 1.5e6 / 1e9),
        setBool(kOc1, kTimeTraceable, 0),
        getBool(kOc1, kTimeTraceable, 0),
        setBool(kGps, kGpsMobileMode, 256), // non-zero in the upper byte only
        getBool(kGps, kGpsMobileMode, 1),
        setBool(kPps, kPpsUseManualTime, 1),
        getBool(kPps, kPpsUseManualTime, 1),
        setBool(kPps, kTrEnabled, 1),
        getBool(kPps, kTrEnabled, 1),
        setBool(kFree, kTrEnabled, 0, kAttrReadonly),
        setBool(kGps, kTrEnabled, 2, kInvParameter), // the service takes no flag 2
        getBool(kGps, kTrEnabled, 1),
        // Stores the configuration as it stands now.
        setBool(kGps, kGpsRecalculatePosition, 1),
        getBool(kGps, kGpsRecalculatePosition, 1),
        setR64(kOc1, kMeanPathDelay, 1234567.5),
        getR64(kOc1, kMeanPathDelay, 1234567.5 / 1e9),

        // Selection and protocol control.
        flags({{{1, 0}, {0, 7}, {0, 3}, {0, 4}, {1, 8}, {1, 1}, {0, 9}, {1, 2}, {1, 6}}}),
        ATTRSCENARIO_OPERATION(tamsa_Start8021AS),
        flags({{{0, 0}, {0, 7}, {0, 3}, {1, 4}, {1, 8}, {1, 1}, {0, 9}, {1, 2}, {1, 6}}}),
        ATTRSCENARIO_OPERATION(tamsa_Stop8021AS),
        flags({{{0, 0}, {0, 7}, {0, 3}, {0, 4}, {0, 8}, {1, 1}, {0, 9}, {1, 2}, {1, 6}}}),
        ATTRSCENARIO_OPERATION(tamsa_SetTimeReference1588OrdinaryClock),
        flags({{{1, -1}, {1, -1}, {1, -1}, {0, 4}, {0, 8}, {1, -2}, {0, -2}, {1, -2}, {1, -2}}}),
        ATTRSCENARIO_OPERATION(tamsa_Stop1588),
        flags({{{0, -1}, {0, -1}, {0, -1}, {0, 4}, {0, 8}, {1, -2}, {0, -2}, {1, -2}, {1, -2}}}),
        ATTRSCENARIO_OPERATION(tamsa_Start1588),
        flags({{{1, -1}, {1, -1}, {1, -1}, {0, 4}, {0, 8}, {1, -2}, {0, -2}, {1, -2}, {1, -2}}}),
        ATTRSCENARIO_OPERATION(tamsa_SetTimeReference8021AS),
        flags({{{0, -1}, {0, -1}, {0, -1}, {1, -1}, {1, -1}, {1, -2}, {0, -2}, {1, -2}, {1, -2}}}),
        ATTRSCENARIO_OPERATION(tamsa_SetTimeReferenceFreeRunning),
        flags({{{0, -2}, {0, -2}, {0, -2}, {1, -2}, {1, -2}, {1, -2}, {0, -2}, {1, -2}, {1, -2}}}),
        getStr(nullptr, kSelectedTr, "GPS_1"),
    };
    return table;
}

} // namespace attrscenario
