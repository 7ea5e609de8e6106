// The name tables of the service's IEEE 1588-2008 vocabulary, and the
// enumerations the service reports as names, in both directions.
#include "tidex/TidexVocabulary.h"

#include <gtest/gtest.h>

#include <tamsa.h>

#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tidextest::raisedBy;

TEST(TidexVocabulary, ClockAccuracyNamesGiveTheirIeee1588Codes) {
    // In code order from 0x20; the table has nothing for the reserved codes.
    const char* const names[] = {"WITHIN_25NS",  "WITHIN_100NS", "WITHIN_250NS", "WITHIN_1US",   "WITHIN_2.5US",
                                 "WITHIN_10US",  "WITHIN_25US",  "WITHIN_100US", "WITHIN_250US", "WITHIN_1MS",
                                 "WITHIN_2.5MS", "WITHIN_10MS",  "WITHIN_25MS",  "WITHIN_100MS", "WITHIN_250MS",
                                 "WITHIN_1S",    "WITHIN_10S",   "GREATER_THAN_10S"};
    // The 18 names run without a gap from 0x20 to 0x31, so a name out of place shifts the expected
    // code and fails.
    int32_t code = 0x20;
    for (const char* name : names)
        EXPECT_EQ(tamsa::lookupClockAccuracyCode(name), code++) << name;
    // This code, 0xFE, lies outside the run above and is checked on its own. It brings the table
    // to the 19 entries counted next.
    EXPECT_EQ(tamsa::lookupClockAccuracyCode("ACCURACY_UNKNOWN"), 254);
    EXPECT_EQ(tamsa::clockAccuracyCodeByName.size(), 19u);

    // Exact comparison; the not-found value keeps 0xFE in its low byte.
    for (const char* unknown : {"", "within_25ns", "WITHIN_25NS ", " WITHIN_25NS", "WITHIN_25", "WITHIN_0NS"}) {
        // As a 32-bit value -2 is 0xFFFFFFFE, so cutting it to a byte gives 0xFE, the code of
        // ACCURACY_UNKNOWN. The full value still tells an unknown name from that entry, which
        // gives 254.
        EXPECT_EQ(tamsa::lookupClockAccuracyCode(unknown), -2) << '"' << unknown << '"';
        EXPECT_EQ(static_cast<uint8_t>(tamsa::lookupClockAccuracyCode(unknown)), 0xFE);
    }
}

TEST(TidexVocabulary, TimeSourceNamesGiveCodeAndOrdinal) {
    // The ordinal is the position in the table, counted from 1, and cannot be computed from the
    // code: 0x60 is 6 but 0x90 is 7.
    struct {
        const char* name;
        int32_t code;
        int32_t ordinal;
    } const cases[] = {
        {"ATOMIC_CLOCK", 0x10, 1}, {"GPS", 0x20, 2}, {"TERRESTRIAL_RADIO", 0x30, 3},   {"PTP", 0x40, 4},
        {"NTP", 0x50, 5},          {"HAND_SET", 0x60, 6}, {"OTHER", 0x90, 7}, {"INTERNAL_OSCILLATOR", 0xA0, 8},
        {"ALTERNATE_PTP", 0xFE, 9}, {"RESERVED", 0xFF, 10},
        // Unknown names have code 0, which has no ordinal.
        {"gps", 0, 0}, {"", 0, 0}, {"GPS ", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tamsa::lookupTimeSourceCode(c.name), c.code) << c.name;
        // The lookups are chained as name to code to ordinal, so an unknown name passes through
        // code 0 and ends at ordinal 0 without an error.
        EXPECT_EQ(tamsa::lookupTimeSourceOrdinal(tamsa::lookupTimeSourceCode(c.name)), c.ordinal) << c.name;
    }
    // A code of the alternate-profile range the table does not list.
    EXPECT_EQ(tamsa::lookupTimeSourceOrdinal(0xF0), 0);
    EXPECT_EQ(tamsa::lookupTimeSourceOrdinal(-1), 0);
}

TEST(TidexVocabulary, PortStatesOfBothProtocols) {
    // In the second protocol only PTP_MASTER (6) and PTP_SLAVE (9) have values of their own. The
    // other seven names share 3, so that number cannot be turned back into a name.
    struct {
        const char* name;
        int32_t ptp;
        int32_t gptp;
    } const cases[] = {
        {"PTP_INITIALIZING", 0, 3}, {"PTP_FAULTY", 1, 3}, {"PTP_DISABLED", 2, 3},
        {"PTP_LISTENING", 3, 3},    {"PTP_PRE_MASTER", 4, 3}, {"PTP_MASTER", 5, 6},
        {"PTP_PASSIVE", 6, 3},      {"PTP_UNCALIBRATED", 7, 3}, {"PTP_SLAVE", 8, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tamsa::getPtpPortStateEnumFromString(c.name), c.ptp) << c.name;
        EXPECT_EQ(tamsa::get8021asPortStateEnumFromString(c.name), c.gptp) << c.name;
    }
    // Names must match exactly in case and length. Unlike the accuracy and time source lookups,
    // these raise on an unknown name, and the detail tells which of the two functions refused it.
    for (const char* unknown : {"ptp_slave", "", "PTP_SLAVE ", "SLAVE"}) {
        tidextest::Raised ptp = raisedBy([&] { tamsa::getPtpPortStateEnumFromString(unknown); });
        EXPECT_EQ(ptp.code, tamsaerr_internalSoftware) << unknown;
        EXPECT_EQ(ptp.text({"tamsa_debug", "func"}), "getPtpPortStateEnumFromString");
        tidextest::Raised gptp = raisedBy([&] { tamsa::get8021asPortStateEnumFromString(unknown); });
        EXPECT_EQ(gptp.code, tamsaerr_internalSoftware) << unknown;
        EXPECT_EQ(gptp.text({"tamsa_debug", "func"}), "get8021asPortStateEnumFromString");
    }
}

TEST(TidexVocabulary, BmcaModesInBothDirections) {
    const char* const names[] = {"slaveonly", "masterslave", "masteronly"};
    // The array index is the mode number, so one loop checks both directions against the same
    // table.
    for (int32_t mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(tamsa::getBmcaModeStringFromEnum(mode), names[mode]);
        EXPECT_EQ(tamsa::getBmcaModeEnumFromString(names[mode]), mode);
    }
    // The values just outside 0 to 2 and the largest 32-bit one are refused. A bad number is
    // reported as an invalid parameter, whereas an unknown name below is an internal error.
    for (int32_t mode : {3, -1, 0x7FFFFFFF}) {
        tidextest::Raised raised = raisedBy([&] { tamsa::getBmcaModeStringFromEnum(mode); });
        EXPECT_EQ(raised.code, tamsaerr_invParameter) << mode;
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getBmcaModeStringFromEnum");
    }
    for (const char* unknown : {"MasterOnly", "", "master"}) {
        tidextest::Raised raised = raisedBy([&] { tamsa::getBmcaModeEnumFromString(unknown); });
        EXPECT_EQ(raised.code, tamsaerr_internalSoftware) << unknown;
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getBmcaModeEnumFromString");
    }
}

} // namespace
