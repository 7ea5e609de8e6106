// The frequency-synthesis calculator against a mock clock-generation expert,
// which answers the reduced-DDS-range question.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pxie220t/ClockGenerationHelper.h"
#include "pxie220t/iClockGenerationExpert.h"
#include "support/qxkore/tStatus.h"
#include "tamsa.h"
#include "unit/pxie220t/DebugLines.h"
#include "unit/pxie220t/MockClockGenerationExpert.h"

namespace {

using tamsa::pxie220t::ClockGenerationHelper;
using tamsa::pxie220t::ClockGenerationImage;
using tamsa::pxie220t::SynthesisSettings;
using testing::Return;
using testing::StrictMock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kInternalSoftware = tamsaerr_internalSoftware;

// The array is not cleared before the copy, so comparing two results is meaningful only while the
// image fills exactly 32 bytes; a larger image would overrun it. Comparing bytes rather than
// members lets a test also see padding.
std::array<uint8_t, 32> bytesOf(const ClockGenerationImage& image) {
    std::array<uint8_t, 32> bytes;
    std::memcpy(bytes.data(), &image, sizeof image);
    return bytes;
}

// R sits above two low bits that stay 0, with bit 20 set: R 21 gives 84 | 0x100000 = 0x100054.
uint32_t rLatchOf(uint32_t r) { return (r << 2) | 0x100000; }
// A starts at bit 2 and B at bit 8, with the low two bits equal to 1. A 4 and B 17 give 0x1100 |
// 0x10 | 1 = 0x1111. The tests read the feedback divider N as 8 * B + A, here 140.
uint32_t nLatchOf(uint32_t a, uint32_t b) { return (b << 8) | (a << 2) | 1; }

// What a test expects of one image; -1 leaves a field unchecked.
struct Expected {
    // Signed 64 bits hold both a 49-bit tuning word and the -1 marker. The marker works for this
    // field and fpgaDivider alone; check() compares the other fields as they stand, so they need
    // real values.
    int64_t tuningWord;
    int postDividerOn;
    int postDividerValue;
    int64_t fpgaDivider;
    int pllUsed;
    int pllHalved;
    int fpgaPath;
    uint32_t pathSelect;
};

// Each test gets a fresh mock and a helper pointing at it. calculate() pins the number of range
// questions for one image, and check() builds on it: it compares the fields, then feeds the image
// back through the path selector and the decoder, so a wrong field that no row names still shows
// up as a wrong frequency.
class ClockGenerationHelperTest : public testing::Test {
protected:
    // The image for f with the device's flag; the expert must be asked
    // exactly `questions` times.
    ClockGenerationImage calculate(double f, uint32_t flag, int questions, nQXKORES100::tStatus& status) {
        // The count belongs to the contract: the helper asks once from 4687500 Hz upwards and not
        // at all below, or when the status already holds an error.
        EXPECT_CALL(expert, GetReducedDdsRange()).Times(questions).WillRepeatedly(Return(flag));
        ClockGenerationImage image = helper.CalculateClockGenerationImage(f, status);
        // Verifying here reports a wrong count while the caller's trace is still active, and
        // clears the expectation so that the next case in a loop can set its own.
        testing::Mock::VerifyAndClearExpectations(&expert);
        return image;
    }

    void check(double f, uint32_t flag, int questions, const Expected& e) {
        SCOPED_TRACE(testing::Message() << "f = " << f << ", flag " << flag);
        nQXKORES100::tStatus status;
        const ClockGenerationImage image = calculate(f, flag, questions, status);
        // ASSERT leaves check() only, so the caller's loop still goes on to its next case.
        ASSERT_EQ(status.code, 0);
        if (e.tuningWord >= 0) {
            EXPECT_EQ(image.ddsTuningWord, static_cast<uint64_t>(e.tuningWord));
        }
        EXPECT_EQ(image.postDividerOn, e.postDividerOn);
        EXPECT_EQ(image.postDividerValue, e.postDividerValue);
        if (e.fpgaDivider >= 0) {
            EXPECT_EQ(image.fpgaDivider, static_cast<uint32_t>(e.fpgaDivider));
        }
        EXPECT_EQ(image.pllUsed, e.pllUsed);
        EXPECT_EQ(image.pllHalved, e.pllHalved);
        EXPECT_EQ(image.fpgaPath, e.fpgaPath);
        // Decoding gets its own status, because the helper answers 0 for a status that already
        // holds an error.
        nQXKORES100::tStatus decodeStatus;
        EXPECT_EQ(helper.CalculateImagePathSelect(image, decodeStatus), e.pathSelect);
        // The tolerance is relative because the range spans 1 Hz to 2 GHz, and the tuning word can
        // only hit most frequencies to within one step of 800 MHz / 2^48, about 2.8 microhertz at
        // the DDS.
        EXPECT_NEAR(helper.DecodeImageFrequency(image, decodeStatus), f, f * 1e-9);
        EXPECT_EQ(decodeStatus.code, 0);
    }

    // Strict, so a range question without an expectation fails the test. It is declared before the
    // helper, which holds its address, and is therefore destroyed after it.
    StrictMock<MockClockGenerationExpert> expert;
    ClockGenerationHelper helper{&expert};
};

TEST_F(ClockGenerationHelperTest, EdgeCasesOfThePaths) {
    struct Case {
        double f;
        uint32_t flag;
        int questions;
        Expected e;
    };
    // A tuning word w stands for w / 2^48 * 800 MHz: 0x400000000000 is 2^46, a quarter of the
    // clock, hence 200 MHz. The inner braces follow the order of Expected, ending with the path
    // select.
    const std::vector<Case> cases = {
        // DDS alone: the tuning word represents these exactly.
        {200000000, 0, 1, {0x400000000000, 0, 1, 0, 0, 0, 0, 2}},
        {250000000, 0, 1, {0x500000000000, 0, 1, 0, 0, 0, 0, 2}},
        {300000000, 0, 1, {0x600000000000, 0, 1, 0, 0, 0, 0, 2}},
        // n = 32 fails (10000000 > 9375000): post-divider 30, f_DDS 300 MHz.
        {10000000, 0, 1, {0x600000000000, 1, 30, 0, 0, 0, 0, 4}},
        // 2^23 Hz on the DDS, divided by 32 and by 2^23; no question asked.
        {1, 0, 0, {0x55E63B88C230, 1, 32, 8388608, 0, 0, 1, 8}},
        // Between the reduced maximum and 300 MHz: the PLL at 4 f, halved,
        // post-divider 2 while the flag is set, the DDS alone while it is clear.
        {250000001, 1, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {275000000, 1, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {275000000, 2, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {300000000, 1, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {275000000, 0, 1, {-1, 0, 1, 0, 0, 0, 0, 2}},
        {250000001, 0, 1, {-1, 0, 1, 0, 0, 0, 0, 2}},
        // Only the low 16 bits of the flag count.
        {275000000, 0x10000, 1, {-1, 0, 1, 0, 0, 0, 0, 2}},
        {250000000, 1, 1, {0x500000000000, 0, 1, 0, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) check(c.f, c.flag, c.questions, c.e);
}

// Rows sit on both sides of each switch with the flag clear. The post-divider is the largest even
// value up to 32 that keeps the DDS at or below 300 MHz: 50000000 * 6 is exactly 300 MHz, while
// one hertz more needs 4. From 150 MHz on the DDS runs undivided, although 150 MHz * 2 would still
// fit.
TEST_F(ClockGenerationHelperTest, PathBoundaries) {
    struct Case {
        double f;
        int questions;
        Expected e;
    };
    // Above 300 MHz the multiplier keeps the PLL between 1 and 2 GHz. 500000000 uses 4 f = 2 GHz,
    // halved and divided by 2; 500000001 must drop to 2 f, halved only; 1000000001 takes the PLL
    // output directly, which changes the path select from 2 to 1.
    const std::vector<Case> cases = {
        {4687499.5, 0, {-1, 1, 32, 2, 0, 0, 1, 8}},
        {4687500, 1, {0x300000000000, 1, 32, 0, 0, 0, 0, 4}},
        {9375000, 1, {0x600000000000, 1, 32, 0, 0, 0, 0, 4}},
        {9375001, 1, {-1, 1, 30, 0, 0, 0, 0, 4}},
        {50000000, 1, {-1, 1, 6, 0, 0, 0, 0, 4}},
        {50000001, 1, {-1, 1, 4, 0, 0, 0, 0, 2}},
        {149999999, 1, {-1, 1, 2, 0, 0, 0, 0, 2}},
        {150000000, 1, {0x300000000000, 0, 1, 0, 0, 0, 0, 2}},
        {300000000, 1, {0x600000000000, 0, 1, 0, 0, 0, 0, 2}},
        {300000001, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {500000000, 1, {-1, 1, 2, 0, 1, 1, 0, 2}},
        {500000001, 1, {-1, 0, 1, 0, 1, 1, 0, 2}},
        {1000000000, 1, {-1, 0, 1, 0, 1, 1, 0, 2}},
        {1000000001, 1, {-1, 0, 1, 0, 1, 0, 0, 1}},
        {2000000000, 1, {-1, 0, 1, 0, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) check(c.f, 0, c.questions, c.e);
}

// The latches are filled even when the PLL is not in the signal path. The frequency that matters
// is the DDS's, not the requested one: 10 MHz runs the DDS at 300 MHz and gets R 20, while 5 MHz
// runs it at 5 * 32 = 160 MHz and gets R 15.
TEST_F(ClockGenerationHelperTest, ParkedPllLatchesFollowTheDdsFrequency) {
    struct Case {
        double f;
        uint32_t r;
    };
    // f_DDS at or above 200 MHz parks the PLL with R 20, below with R 15;
    // N is 120 either way.
    for (const Case& c : {Case{200000000, 20}, Case{10000000, 20}, Case{199999999, 15}, Case{150000000, 15},
                          Case{5000000, 15}}) {
        nQXKORES100::tStatus status;
        const ClockGenerationImage image = calculate(c.f, 0, 1, status);
        EXPECT_EQ(image.pllFunctionLatch, 0x90812u) << c.f;
        EXPECT_EQ(image.pllRLatch, rLatchOf(c.r)) << c.f;
        EXPECT_EQ(image.pllNLatch, nLatchOf(0, 15)) << c.f;
    }
}

// Bytes 10, 11 and 19 belong to no field, so a comparison by member would miss garbage there,
// whereas the byte comparisons in other tests would fail on it. The four frequencies take the FPGA
// path, the divided DDS, the direct PLL and the halved PLL.
TEST_F(ClockGenerationHelperTest, ImagePaddingIsZero) {
    for (double f : {1.0, 10000000.0, 1500000000.0, 600000000.0}) {
        nQXKORES100::tStatus status;
        const auto bytes = bytesOf(calculate(f, 0, f >= 4687500 ? 1 : 0, status));
        EXPECT_EQ(bytes[10], 0) << f;
        EXPECT_EQ(bytes[11], 0) << f;
        EXPECT_EQ(bytes[19], 0) << f;
    }
}

// The image is built by hand because the calculator does not combine a direct PLL with active
// dividers. Both dividers are set to values that would visibly change the result if the decoder
// applied them: 225 MHz / 21 * 140 = 1.5 GHz must come out untouched.
TEST_F(ClockGenerationHelperTest, DecodingTheUndividedPllIgnoresBothDividers) {
    // 225 MHz, R 21, N 140 (B 17, A 4): 1.5 GHz.
    ClockGenerationImage image = tamsa::pxie220t::stopClockGenerationImage();
    image.ddsTuningWord = 0x480000000000;
    image.pllUsed = 1;
    image.pllRLatch = rLatchOf(21);
    image.pllNLatch = nLatchOf(4, 17);
    image.pllFunctionLatch = 0x90812;
    image.postDividerOn = 1;
    image.postDividerValue = 4;
    image.fpgaPath = 1;
    image.fpgaDivider = 8;
    nQXKORES100::tStatus status;
    EXPECT_EQ(helper.DecodeImageFrequency(image, status), 1500000000.0);
    EXPECT_EQ(helper.CalculateImagePathSelect(image, status), 1u);

    // Halving routes the signal through the dividers, so the same fields now count: 1.5 GHz / 2 /
    // 4 / 8 = 23.4375 MHz. That is below 50 MHz, yet the path select is 8 and not 4, because the
    // FPGA path takes precedence.
    image.pllHalved = 1;
    EXPECT_EQ(helper.DecodeImageFrequency(image, status), 1500000000.0 / 2 / 4 / 8);
    EXPECT_EQ(helper.CalculateImagePathSelect(image, status), 8u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(ClockGenerationHelperTest, StopImageDecodesToZero) {
    const ClockGenerationImage stop = tamsa::pxie220t::stopClockGenerationImage();
    // Value initialisation zeroes the array, so byte 9 is the one nonzero byte a stop image may
    // have.
    std::array<uint8_t, 32> expected{};
    expected[9] = 1;
    EXPECT_EQ(bytesOf(stop), expected);
    nQXKORES100::tStatus status;
    EXPECT_EQ(helper.DecodeImageFrequency(stop, status), 0.0);
    EXPECT_EQ(status.code, 0);
}

// An incoming error turns all three methods into no-ops: no question to the expert, the initial
// image, zeros from the selector and the decoder, and the first error code kept.
TEST_F(ClockGenerationHelperTest, StatusHoldingAnErrorGivesTheInitialImage) {
    nQXKORES100::tStatus status;
    status.code = -52024;
    const ClockGenerationImage image = calculate(1500000000, 0, 0, status);
    EXPECT_EQ(bytesOf(image), bytesOf(tamsa::pxie220t::stopClockGenerationImage()));
    EXPECT_EQ(helper.CalculateImagePathSelect(image, status), 0u);
    EXPECT_EQ(helper.DecodeImageFrequency(image, status), 0.0);
    EXPECT_EQ(status.code, -52024);
}

TEST_F(ClockGenerationHelperTest, LatchFailureLeavesTheRestOfTheImageAtItsInitialValues) {
    // Outside [1, 2000000000] the PLL path computes nothing, and the latches
    // of f_PD 0 fail (0 / 0 included) instead of converting a NaN.
    for (double f : {3e9, kNaN, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(testing::Message() << "f = " << f);
        StderrDebugLines lines;
        nQXKORES100::tStatus status;
        // One question is expected even for NaN: the comparison with 4687500 is false for it, so
        // it does not take the low-frequency path that skips the expert.
        const ClockGenerationImage image = calculate(f, 0, 1, status);
        // Called to end the capture and drop the expected diagnostics; their wording is checked in
        // DebugLinesOfTriggeringInputs.
        lines.messages();
        EXPECT_EQ(status.code, kInternalSoftware);
        EXPECT_STREQ(status.component, "tamsa");
        EXPECT_THAT(std::string(status.file), testing::EndsWith("ClockGenerationHelper.cpp"));
        EXPECT_GT(status.line, 0u);
        ClockGenerationImage expected = tamsa::pxie220t::stopClockGenerationImage();
        // The PLL choice is recorded before the latches are computed, so it survives the failure
        // as the only difference from the stop image.
        expected.pllUsed = 1;
        EXPECT_EQ(bytesOf(image), bytesOf(expected));
    }
}

// R is dds / pd and N is pll / pd, split into B and A. Each row breaks one limit: 2e8 / 4e8 gives
// R 0.5, 2e8 / 1e4 gives 20000, N 16 gives B 2, and N 65536 gives B 8192. In the last row N is
// 27.6, so B is 3 and the remainder 3.6 rounds to A 4, which exceeds B.
TEST_F(ClockGenerationHelperTest, LatchChecksFailWithoutWriting) {
    struct Case {
        const char* what;
        double pll, pd, dds;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"r NaN (f_PD 0, f_DDS 0)", 0, 0, 0},
        {"r below 1", 1.5e9, 4e8, 2e8},
        {"r above 16383", 1.5e9, 1e4, 2e8},
        {"r NaN (f_PD NaN)", 1.5e9, kNaN, 2e8},
        {"B below 3", 1.6e8, 1e7, 2e8},
        {"B above 8191", 8192.0 * 8 * 1e6, 1e6, 2e8},
        {"A NaN", inf, 1e7, 2e8},
        {"rounded A above rounded B", 2.76e8, 1e7, 2e8},
    };
    for (const Case& c : cases) {
        StderrDebugLines lines;
        nQXKORES100::tStatus status;
        // Zero is required on entry, since outputs that are already set raise diagnostics; it also
        // makes any write by a failing call visible.
        uint32_t functionLatch = 0, rLatch = 0, nLatch = 0;
        helper.CalculatePllLatches(c.pll, c.pd, c.dds, functionLatch, rLatch, nLatch, status);
        lines.messages();
        EXPECT_EQ(status.code, kInternalSoftware) << c.what;
        EXPECT_EQ(functionLatch, 0u) << c.what;
        EXPECT_EQ(rLatch, 0u) << c.what;
        EXPECT_EQ(nLatch, 0u) << c.what;
    }

    // The counterpart that passes: 225 MHz / 21 is the phase detector frequency, so R is 21 and N
    // is 140, split into B 17 and A 4.
    nQXKORES100::tStatus status;
    uint32_t functionLatch = 0, rLatch = 0, nLatch = 0;
    helper.CalculatePllLatches(1.5e9, 225e6 / 21, 225e6, functionLatch, rLatch, nLatch, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(functionLatch, 0x90812u);
    EXPECT_EQ(rLatch, rLatchOf(21));
    EXPECT_EQ(nLatch, nLatchOf(4, 17));
}

// A null expert is accepted at construction and becomes an error only when the question has to be
// asked, and then the image keeps its initial values.
TEST_F(ClockGenerationHelperTest, WithoutExpertTheRangeQuestionFails) {
    ClockGenerationHelper alone(nullptr);
    nQXKORES100::tStatus status;
    const ClockGenerationImage image = alone.CalculateClockGenerationImage(200000000, status);
    EXPECT_EQ(status.code, kInternalSoftware);
    EXPECT_EQ(bytesOf(image), bytesOf(tamsa::pxie220t::stopClockGenerationImage()));

    // Below 4687500 Hz there is no question to ask.
    nQXKORES100::tStatus low;
    EXPECT_EQ(alone.CalculateClockGenerationImage(1000, low).fpgaPath, 1);
    EXPECT_EQ(low.code, 0);
}

// Instead of fixed rows, this sweep checks rules that hold for all frequencies under both flag
// values: divider limits, latch layout, path choice and the round trip through the decoder.
TEST_F(ClockGenerationHelperTest, EveryFrequencyOfTheRangeGivesAConsistentImage) {
    std::vector<double> frequencies;
    // Geometric spacing from 1 Hz to 2 GHz covers the low decades, which the linear spacing of the
    // next loop would jump over; that loop adds fractional hertz.
    for (int i = 0; i < 320; ++i) frequencies.push_back(std::pow(2e9, i / 319.0));
    for (int i = 0; i < 80; ++i) frequencies.push_back(1 + i * (2e9 - 1) / 79 + (i % 5) * 0.123);
    // The last linear step is 2e9 plus 4 * 0.123, just outside the range, so it is replaced by the
    // upper limit itself.
    frequencies.back() = 2e9;

    int questions = 0;
    uint32_t flag = 0;
    // The default action counts calls and reads the flag through a reference, so the loop below
    // can change the answer without new expectations.
    ON_CALL(expert, GetReducedDdsRange()).WillByDefault([&] {
        ++questions;
        return flag;
    });
    // Having no action of its own, this expectation falls back to the default above; without it
    // the strict mock would reject the calls.
    EXPECT_CALL(expert, GetReducedDdsRange()).Times(testing::AnyNumber());

    // One capture spans the whole sweep, to prove silence at the end. If an ASSERT returns early,
    // the destructor ends the capture.
    StderrDebugLines lines;
    for (uint32_t setFlag : {0u, 1u}) {
        flag = setFlag;
        const double ddsMaximum = setFlag != 0 ? 250000000 : 300000000;
        for (double f : frequencies) {
            SCOPED_TRACE(testing::Message() << "f = " << f << ", flag " << flag);
            nQXKORES100::tStatus status;
            const int before = questions;
            const ClockGenerationImage image = helper.CalculateClockGenerationImage(f, status);
            ASSERT_EQ(status.code, 0);
            EXPECT_EQ(questions - before, f >= 4687500 ? 1 : 0);

            EXPECT_LE(image.ddsTuningWord, 0x1FFFFFFFFFFFFull);
            const double dds = static_cast<double>(image.ddsTuningWord) * 0x1p-48 * 800000000.0;
            // The slack of 1e-12 is about 1.5e-4 Hz here, some fifty tuning word steps, so
            // rounding of the word at a limit does not fail the check.
            EXPECT_GE(dds, 150000000.0 * (1 - 1e-12));
            EXPECT_LE(dds, 300000000.0 * (1 + 1e-12));
            if (image.postDividerOn != 0) {
                EXPECT_EQ(image.postDividerValue % 2, 0);
                EXPECT_GE(image.postDividerValue, 2);
                EXPECT_LE(image.postDividerValue, 32);
            } else {
                EXPECT_EQ(image.postDividerValue, 1);
            }

            // The slowest DDS output, 150 MHz, through the largest post-divider, 32, gives 4687500
            // Hz; anything lower needs the FPGA's power-of-two divider, which is 2^23 for 1 Hz.
            if (f < 4687500) {
                EXPECT_EQ(image.fpgaPath, 1);
                EXPECT_EQ(image.pllUsed, 0);
                EXPECT_TRUE(image.fpgaDivider >= 2 && image.fpgaDivider <= (1u << 24) &&
                            (image.fpgaDivider & (image.fpgaDivider - 1)) == 0);
            } else {
                EXPECT_EQ(image.fpgaPath, 0);
                EXPECT_EQ(image.fpgaDivider, 0u);
                EXPECT_EQ(image.pllUsed, f > ddsMaximum ? 1 : 0);
            }

            EXPECT_EQ(image.pllFunctionLatch, 0x90812u);
            // The masks leave the divider bits free and pin the rest: the low two bits are 0 in
            // the R latch and 1 in the N latch.
            EXPECT_EQ(image.pllRLatch & 0xFFF00003u, 0x100000u);
            EXPECT_EQ(image.pllNLatch & 0xFFE00003u, 1u);
            const uint32_t r = (image.pllRLatch >> 2) & 0x3FFF;
            const uint32_t a = (image.pllNLatch >> 2) & 0x3F;
            const uint32_t b = (image.pllNLatch >> 8) & 0x1FFF;
            // N between 100 and 200 bounds B to 12 (8 * 12 + 4 = 100) through 25 (8 * 25 = 200). A
            // may reach 8 rather than 7 because it is a rounded remainder.
            if (image.pllUsed != 0) {
                EXPECT_GE(dds, 200000000.0 * (1 - 1e-12));
                EXPECT_GE(r, 10u);
                EXPECT_LE(r, 30u);
                EXPECT_GE(b, 12u);
                EXPECT_LE(b, 25u);
                EXPECT_LE(a, 8u);
                EXPECT_LE(a, b);
                EXPECT_GE(8 * b + a, 100u);
                EXPECT_LE(8 * b + a, 200u);
            } else {
                EXPECT_EQ(r, dds >= 200000000 ? 20u : 15u);
                EXPECT_EQ(a, 0u);
                EXPECT_EQ(b, 15u);
            }

            nQXKORES100::tStatus decodeStatus;
            const double decoded = helper.DecodeImageFrequency(image, decodeStatus);
            EXPECT_LE(std::fabs(decoded - f), 1e-9 * f);
            // The selector's priorities, restated independently: direct PLL first, then the FPGA
            // path, then the 50 MHz limit. The limit is applied to the decoded frequency, since
            // the selector receives the image and not f.
            uint32_t expectedPath = 2;
            if (image.pllUsed != 0 && image.pllHalved == 0) {
                expectedPath = 1;
            } else if (image.fpgaPath != 0) {
                expectedPath = 8;
            } else if (decoded <= 50000000) {
                expectedPath = 4;
            }
            EXPECT_EQ(helper.CalculateImagePathSelect(image, decodeStatus), expectedPath);
            EXPECT_EQ(decodeStatus.code, 0);
        }
    }
    EXPECT_EQ(lines.messages(), std::vector<std::string>{}) << "no diagnostics inside the range";
}

// Diagnostics are compared as complete ordered lists, so an extra, missing or reordered line
// fails. The status is not examined here.
TEST_F(ClockGenerationHelperTest, DebugLinesOfTriggeringInputs) {
    EXPECT_CALL(expert, GetReducedDdsRange()).WillRepeatedly(Return(0));
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(nQXKORES100::tStatus&)> run;
        Lines expected;
    };
    // Both start at -1 so that the checks after the loop can tell whether the empty PLL search
    // really wrote 0 to its outputs.
    double pd = -1, dds = -1;
    SynthesisSettings settings;
    // NaN must give the same list as 3 GHz, which means the range checks have to be written so
    // that a NaN fails them.
    const Lines outside = {"passed frequency cannot be generated",
                           "passed frequency cannot be generated in pll",
                           "Provided invalid DDS frequency",
                           "Provided invalid PLL frequency",
                           "Provided invalid DDS frequency",
                           "Provided invalid PD frequency"};
    const std::vector<Case> cases = {
        {"image above the range", [&](auto& s) { helper.CalculateClockGenerationImage(3e9, s); }, outside},
        {"image of NaN", [&](auto& s) { helper.CalculateClockGenerationImage(kNaN, s); }, outside},
        {"image inside the range", [&](auto& s) { helper.CalculateClockGenerationImage(2e8, s); }, {}},
        {"tuning word of NaN: both bounds fail",
         [&](auto& s) { helper.CalculateTuningWord(kNaN, 800000000, s); },
         {"Provided invalid DDS frequency", "Provided invalid DDS frequency"}},
        {"tuning word with another clock",
         [&](auto& s) { helper.CalculateTuningWord(4e8, 1e9, s); },
         {"Provided invalid DDS frequency", "Provided invalid DDS Clock frequency"}},
        {"tuning word beyond 49 bits",
         [&](auto& s) { helper.CalculateTuningWord(1.6e9, 800000000, s); },
         {"Provided invalid DDS frequency", "Could not calculate valid tuning word"}},
        {"frequency of a tuning word with another clock",
         [&](auto& s) { helper.TuningWordToHz(0x400000000000, 1e9, s); },
         {"Provided invalid DDS Clock frequency"}},
        {"PLL below its range: empty search",
         [&](auto& s) { helper.SolvePll(5e8, pd, dds, s); },
         {"Given invalid PLL frequency", "Unable to set PD frequency", "Unable to set DDS frequency",
          "Computed invalid DDS frequency", "Computed invalid PD frequency"}},
        {"DDS path above 300 MHz",
         [&](auto& s) { helper.ConfigureDdsPath(3.5e8, settings, s); },
         {"passed frequency cannot be generated in dds"}},
        {"FPGA path above 4687500 Hz",
         [&](auto& s) { helper.ConfigureFpgaPath(5e6, settings, s); },
         {"passed frequency cannot be generated in fpga"}},
        {"latch outputs already set",
         [&](auto& s) {
             // Nonzero outputs cause a diagnostic each but do not stop the calculation: all three
             // are overwritten with the normal latches.
             uint32_t f = 1, r = 2, n = 3;
             helper.CalculatePllLatches(1.5e9, 225e6 / 21, 225e6, f, r, n, s);
             EXPECT_EQ(f, 0x90812u);
             EXPECT_EQ(r, rLatchOf(21));
             EXPECT_EQ(n, nLatchOf(4, 17));
         },
         {"a_rFRegisterValue should not be set yet", "a_rRRegisterValue should not be set yet",
          "a_rNRegisterValue should not be set yet"}},
    };
    for (const Case& c : cases) {
        // GoogleTest permits one capture of standard error at a time, so each case must end its
        // own before the next begins.
        StderrDebugLines lines;
        nQXKORES100::tStatus status;
        c.run(status);
        EXPECT_EQ(lines.messages(), c.expected) << c.what;
    }
    EXPECT_EQ(pd, 0.0);
    EXPECT_EQ(dds, 0.0);

    // The line's prefix names the component, the calculator's source and the line.
    StderrDebugLines lines;
    nQXKORES100::tStatus status;
    helper.TuningWordToHz(1, 1, status);
    // The returned list is not needed, but the call is: it fills the raw text that the next check
    // reads.
    lines.messages();
    EXPECT_THAT(lines.text(), testing::MatchesRegex(
                                  R"(\[     tamsa\|.*ClockGenerationHelper\.cpp\|[0-9]{4}\] Provided invalid DDS Clock frequency
)"));
}

// The rows go up to 18446744073709549568, the largest double below 2^64. From 2^64 on the result
// saturates, while negative values and NaN give 0, so no input reaches an undefined conversion.
TEST(ClockGenerationHelperArithmeticTest, DoubleToU64IsTheFloorInsideItsRange) {
    struct Case {
        double x;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {0, 0},
        {0.99, 0},
        {4294967295.5, 4294967295u},
        {4294967296.0, 4294967296u},
        {281474976710656.75, 281474976710656u},
        {9223372036854775808.0, 9223372036854775808u},  // 2^63: beyond a signed conversion
        {18446744073709549568.0, 18446744073709549568u},
        {18446744073709551616.0, UINT64_MAX},
        {-1, 0},
        {kNaN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ClockGenerationHelper::DoubleToU64(c.x), c.expected) << c.x;
    // 123.456789 steps of 1e7 round down to 123; in the next line exactly 123.5 steps go up to
    // 124.
    EXPECT_EQ(ClockGenerationHelper::RoundToMultiple(1234567890, 1e7), 1230000000.0);
    EXPECT_EQ(ClockGenerationHelper::RoundToMultiple(1235000000, 1e7), 1240000000.0);
    // The ratio 2.05e8 / 1e7 = 20.5 rounds to 21, and the second argument is divided by that,
    // giving roughly 9.76 MHz instead of the 10 MHz asked for.
    EXPECT_EQ(ClockGenerationHelper::DivideByRoundedRatio(1e7, 2.05e8), 2.05e8 / 21);
}

}  // namespace
