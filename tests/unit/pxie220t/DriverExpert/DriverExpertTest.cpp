// The driver expert's informational answers on the simulated router:
// revision texts, temperatures through the thermistor table, the
// calibration date with its storage index order, the calibration digest
// against values computed outside the library, and the ten device words.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pxie220t/DriverExpert.h"
#include "unit/pxie220t/ExpertBench.h"
#include <tamsa.h>

namespace {

using expertbench::expectFailure;
using expertbench::kDevice;
using expertbench::kPath;
using expertbench::thrownCode;
using tamsa::pxie220t::DriverExpert;
using Lines = std::vector<std::string>;
using Indexes = std::vector<std::vector<uint8_t>>;

// The tests preload device words with setReg, call the expert, and then check both the answer and
// the recorded calls: mero's timeline holds each call as text, and the proxy keeps the index list
// of each storage read. Failures are armed by call id.
class DriverExpertTest : public expertbench::ExpertBench {
protected:
    // The route library is not reached outside a measurement.
    DriverExpert expert{&proxy, &manager, nullptr, kDevice};
};

// The word's bytes are, from the top, year, month, day and hour; the text puts month and day first
// and always ends in :00. 0x18031509 thus becomes 03/15/18 09:00. The digits are printed as
// hexadecimal without a check, so 0xFF appears as ff.
struct Revision {
    uint32_t word;
    const char* text;
};

TEST_F(DriverExpertTest, RevisionTexts) {
    const Revision revisions[] = {{0x18031509, "03/15/18 09:00"},
                                  {0, "00/00/00 00:00"},
                                  {0xFFFFFFFF, "ff/ff/ff ff:00"},
                                  {0x12345678, "34/56/12 78:00"}};
    for (const Revision& r : revisions) {
        setReg(0x20011a, 0, r.word);
        char driver[16];
        char firmware[20];
        // Filling with x shows how far each text reaches: the bytes behind the terminating NUL
        // must still be x, so the expert neither pads nor clears the caller's buffer.
        std::memset(driver, 'x', sizeof driver);
        std::memset(firmware, 'x', sizeof firmware);
        expert.RevisionQuery(driver, firmware);
        EXPECT_STREQ(driver, "22.8");
        EXPECT_EQ(std::string(driver + 5, 11), std::string(11, 'x'));
        EXPECT_STREQ(firmware, r.text);
        EXPECT_EQ(std::string(firmware + 15, 5), "xxxxx");  // 14 characters and the NUL
    }
    // One call per query: the driver text comes without asking the device.
    EXPECT_EQ(mero->timeline(), Lines(std::size(revisions), "0x20011a()"));
}

// The order matters to callers: the driver text is written before the device is asked, so it is
// valid even when the call throws, while the firmware buffer is written only after success.
TEST_F(DriverExpertTest, AFailedRevisionCallLeavesTheDriverTextFilledAndTheFirmwareBufferUntouched) {
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011a, EIO, 0, 0, 1), 0);
    char driver[10];
    char firmware[15];
    std::memset(driver, 'x', sizeof driver);
    std::memset(firmware, 'x', sizeof firmware);
    EXPECT_EQ(thrownCode([&] { expert.RevisionQuery(driver, firmware); }), -52024);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_EQ(std::string(firmware, sizeof firmware), std::string(sizeof firmware, 'x'));

    // Emptying the timeline here lets the last check prove that a null buffer, whichever of the
    // two it is, is refused before any call goes out.
    mero->clear();
    expectFailure([&] { expert.RevisionQuery(nullptr, firmware); }, tamsaerr_invParameter, "RevisionQuery");
    expectFailure([&] { expert.RevisionQuery(driver, nullptr); }, tamsaerr_invParameter, "RevisionQuery");
    EXPECT_EQ(mero->timeline(), Lines{});
}

// Higher readings mean colder: 6 is about 122.6 degrees and 3826 about -40. The neighbours 5 and
// 3827 already fall off the two ends of the table.
struct Reading {
    uint32_t raw;
    double celsius;  // NaN: the reading lies outside the table
};

// Expected values from the conversion written out by hand (volts, ratio,
// linear interpolation between the two table entries around it).
const Reading kReadings[] = {
    {230, 24.98742045658711},
    {1024, -4.6676556978633945},
    {6, 122.60290045980558},
    {3826, -39.99333741467524},
    {7, 117.18202356554731},
    {0, NAN},
    {5, NAN},
    {3827, NAN},
    {5120, NAN},
};

TEST_F(DriverExpertTest, TemperaturesFollowTheThermistorTable) {
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.raw);
        setReg(0x20011f, 0, r.raw);
        // The stored calibration temperature is storage word 6 and goes through the same
        // conversion as the live reading, so one expected value serves both.
        setReg(0x200120, 6, r.raw);
        if (std::isnan(r.celsius)) {
            expectFailure([&] { expert.ReadCurrentTemperature(); }, tamsaerr_internalSoftware,
                          "_calculateTemperature");
            expectFailure([&] { expert.GetExtCalLastTemp(); }, tamsaerr_internalSoftware, "_calculateTemperature");
            continue;
        }
        EXPECT_NEAR(expert.ReadCurrentTemperature(), r.celsius, 1e-9);
        EXPECT_NEAR(expert.GetExtCalLastTemp(), r.celsius, 1e-9);
    }
    // Two calls for each reading, including those that throw, because the range is judged after
    // the word has been read.
    EXPECT_EQ(mero->timeline().size(), 2 * std::size(kReadings));
    EXPECT_EQ(mero->timeline()[1], "0x200120(6)");
    // A failed reading reports the call's error, not a conversion of 0.
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, EIO, 0, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { expert.ReadCurrentTemperature(); }), -52024);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200120, EIO, 0, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { expert.GetExtCalLastTemp(); }), -52024);
}

// Ratios fall as temperature rises, in steps of 5 degrees from -40 to 125: entry 13 is 1.0 and
// gives 5 * 13 - 40 = 25. The comparison is exact, so interpolation may not add rounding error on
// an entry.
TEST(DriverExpertTable, ARatioOnATableEntryGivesThatEntrysTemperature) {
    const double ratios[] = {62.936, 42.679, 29.347, 20.445, 14.421, 10.291, 7.425,   5.414,   3.987,
                             2.964,  2.226,  1.689,  1.294,  1.0,    0.7795, 0.6127,  0.4852,  0.3872,
                             0.3111, 0.2517, 0.2049, 0.1679, 0.1385, 0.1148, 0.0957,  0.08021, 0.06766,
                             0.05735, 0.04884, 0.04177, 0.03588, 0.03094, 0.02679, 0.02328};
    for (int i = 0; i < 34; ++i) EXPECT_EQ(DriverExpert::_calculateTemperature(ratios[i]), 5.0 * i - 40.0) << i;
    // The first two values lie just beyond the ends of the table; they must fail and not be
    // clamped to the nearest entry.
    for (double outside : {62.937, 0.02327, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        expectFailure([&] { DriverExpert::_calculateTemperature(outside); }, tamsaerr_internalSoftware,
                      "_calculateTemperature", std::to_string(outside));
    }
}

// The conversion is ten times everything above the low four bits, plus those bits, with no check
// for decimal digits. 0x59 gives 5 * 10 + 9 = 59, but 0x123 gives 18 * 10 + 3 = 183, and 0xFFFF
// gives 4095 * 10 + 15 = 40965.
TEST(DriverExpertTable, BcdWords) {
    const std::pair<uint16_t, int32_t> words[] = {{0x00, 0},    {0x59, 59},   {0x99, 99},
                                                  {0x0A, 10},   {0x123, 183}, {0xFFFF, 40965}};
    for (const auto& [word, value] : words) EXPECT_EQ(DriverExpert::_bcdToDecimal(word), value) << word;
}

TEST_F(DriverExpertTest, TheCalibrationDateIsReadInOneCallInItsIndexOrder) {
    // Listed in the order the expert requests them: century, year, month, day, hour, minute. Words
    // 0x20 and 0x19 combine to 20 * 100 + 19 = 2019. All values differ, so swapping two indexes
    // would show.
    const std::pair<uint32_t, uint16_t> storage[] = {{12, 0x20}, {13, 0x19}, {11, 0x07},
                                                     {10, 0x31}, {14, 0x23}, {15, 0x59}};
    for (const auto& [index, word] : storage) setReg(0x200120, index, word);
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    expert.getExtCalLastDateAndTime(&year, &month, &day, &hour, &minute);
    EXPECT_EQ((std::vector<int32_t>{year, month, day, hour, minute}), (std::vector<int32_t>{2019, 7, 31, 23, 59}));
    EXPECT_EQ(proxy.storageIndexes, (Indexes{{12, 13, 11, 10, 14, 15}}));

    int32_t* outputs[] = {&year, &month, &day, &hour, &minute};
    // Each output in turn is null while the other four are valid; the unchanged count of index
    // lists below shows that the refusal comes before the storage is read.
    for (size_t missing = 0; missing < 5; ++missing) {
        int32_t* o[5];
        for (size_t k = 0; k < 5; ++k) o[k] = k == missing ? nullptr : outputs[k];
        expectFailure([&] { expert.getExtCalLastDateAndTime(o[0], o[1], o[2], o[3], o[4]); }, tamsaerr_invParameter,
                      "getExtCalLastDateAndTime", std::to_string(missing));
    }
    EXPECT_EQ(proxy.storageIndexes.size(), 1u);

    ASSERT_EQ(sim_220t_fail(kPath, 0x200121, EIO, 0, 0, 1), 0);
    // A marker no date can produce, to show that a failed read leaves the output alone.
    year = -7;
    EXPECT_EQ(thrownCode([&] { expert.getExtCalLastDateAndTime(&year, &month, &day, &hour, &minute); }), -52024);
    EXPECT_EQ(year, -7);
}

TEST_F(DriverExpertTest, TheCalibrationDigest) {
    // sha256sum of 24 zero bytes, in base64: nZCOz7ayVt74tJp8UE5siJxLDkH+bOPgGGPde2GiCqA=
    EXPECT_EQ(expert.GetCalibrationDigest(), "nZCOz7ayVt74tJp8UE5siJxLDkH+bOPgGGPde2GiCqA");
    // Twelve words of two bytes make up the 24 bytes hashed. They are read in a single call in
    // ascending order, unlike the date, and the order is part of the digest.
    EXPECT_EQ(proxy.storageIndexes, (Indexes{{6, 10, 11, 12, 13, 14, 15, 32, 33, 34, 35, 36}}));

    // The words low byte first:
    // e6 00 31 00 07 00 20 00 19 00 23 00 59 00 34 12 cd ab 01 00 00 ff ef be,
    // whose digest in base64 is X7FTGjhRo7YdfyJbfi4ErqEBjtme00TKwbTj6NEqNX8=
    const std::pair<uint32_t, uint16_t> storage[] = {{6, 0x00E6},   {10, 0x31},   {11, 0x07},   {12, 0x20},
                                                     {13, 0x19},    {14, 0x23},   {15, 0x59},   {32, 0x1234},
                                                     {33, 0xABCD},  {34, 0x0001}, {35, 0xFF00}, {36, 0xBEEF}};
    for (const auto& [index, word] : storage) setReg(0x200120, index, word);
    // Words the digest does not cover.
    for (uint32_t index : {0u, 7u, 9u, 16u, 31u, 37u, 255u}) setReg(0x200120, index, 0x5A5A);
    EXPECT_EQ(expert.GetCalibrationDigest(), "X7FTGjhRo7YdfyJbfi4ErqEBjtme00TKwbTj6NEqNX8");
}

// A row describes a setter exactly when id and readId differ; the test relies on this to pick its
// checks. Setters return 0 through the comma operator so that they fit the common signature.
struct Accessor {
    const char* what;
    std::function<uint32_t(DriverExpert&, uint32_t)> operation;
    uint32_t id;
    unsigned width;  // bits of the device word
    uint32_t readId;  // the call that reads the word back (names the register)
};

TEST_F(DriverExpertTest, TheTenDeviceWordsAreOneCallEach) {
    const Accessor accessors[] = {
        {"get 1150600", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150600(); }, 0x20010a, 16, 0x20010a},
        {"set 1150600", [](DriverExpert& e, uint32_t v) { return e.SetAttribute1150600(v), 0u; }, 0x200109, 16,
         0x20010a},
        {"get 1150505", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150505Raw(); }, 0x20010c, 16, 0x20010c},
        {"set 1150505", [](DriverExpert& e, uint32_t v) { return e.SetAttribute1150505Raw(v), 0u; }, 0x20010b, 16,
         0x20010c},
        {"get 1150306", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150306(); }, 0x20010e, 16, 0x20010e},
        {"get 1150301", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150301(); }, 0x20010f, 32, 0x20010f},
        {"get 1150302", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150302(); }, 0x200110, 32, 0x200110},
        {"get 1150304", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150304(); }, 0x200111, 32, 0x200111},
        {"get 1150303", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150303(); }, 0x200112, 32, 0x200112},
        {"get 1150300", [](DriverExpert& e, uint32_t) { return e.GetAttribute1150300(); }, 0x200113, 32, 0x200113},
    };
    for (const Accessor& a : accessors) {
        SCOPED_TRACE(a.what);
        const bool setter = a.id != a.readId;
        // The 32-bit pattern has a nonzero upper half, so a getter that cut its word to 16 bits
        // would be caught.
        const uint32_t stored = a.width == 16 ? 0xBEEF : 0xDEADBEEF;
        setReg(a.readId, 0, stored);
        // Removes the failing call that the previous row left in the timeline, so that exactly one
        // call is expected below.
        mero->clear();
        char call[32];
        if (setter) {
            // Only the low 16 bits are sent.
            EXPECT_EQ(a.operation(expert, 0xCAFE1234u), 0u);
            // The argument is recorded in decimal: 0x1234 appears as 4660.
            std::snprintf(call, sizeof call, "0x%06x(%u)", a.id, 0x1234u);
            EXPECT_EQ(reg(a.readId), 0x1234u);
        } else {
            EXPECT_EQ(a.operation(expert, 0), stored);
            std::snprintf(call, sizeof call, "0x%06x()", a.id);
        }
        EXPECT_EQ(mero->timeline(), Lines{call});
        // No privilege, and the device's refusal is thrown with its status.
        ASSERT_EQ(sim_220t_fail(kPath, a.id, 0, static_cast<int32_t>(0xBFFA4046), 0, 1), 0);
        EXPECT_EQ(thrownCode([&] { a.operation(expert, 1); }), static_cast<int32_t>(0xBFFA4046));
    }
    EXPECT_TRUE(noPrivilegeHeld());
}

}  // namespace
