// Board time, readings and revisions of the 410 session, and the GPS and
// IRIG-B values it reads from the service, over fakes of the board and the
// manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/ApiFrame.h"
#include "pxi410/BoardTime.h"
#include "support/Raise.h"
#include "tamsa.h"
#include "unit/pxi410/SessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::Throw;

// Unsigned like the hex codes they show. Failure codes and ViStatus are cast to uint32_t before
// they are compared with these.
constexpr uint32_t kInvParameter = 0xBFFF0078u;
constexpr uint32_t kOverflow = 0xBFFA4019u;
constexpr uint32_t kAttrNotFound = 0xBFFA406Eu;
constexpr uint32_t kInternalSoftware = 0xBFFA4005u;
// Signed, unlike the ones above, because raiseCode takes them as they are. The IRIG-B read answers
// this one with zeros.
constexpr int32_t kServiceValueNotFound = static_cast<int32_t>(0xBFFA8502u);
// Unlike the missing value above, this reaches the caller as an error, under a different code:
// 0xBFFA4066.
constexpr int32_t kInstanceNotFound = static_cast<int32_t>(0xBFFA8501u);

const char* const kMissing = "Encountered missing parameter needed for task completion.";

// The status the C API would report for what the action throws.
ViStatus reported(const std::function<void()>& action)
{
    // VI_SUCCESS stands for an action that threw nothing, so another status comes from what was
    // thrown. The tests use this where a failed number conversion is expected to show as
    // kInternalSoftware.
    return tamsa::apiFrame([&] {
        action();
        return VI_SUCCESS;
    });
}

// Being noreturn, it can be the whole body of a fake that should return a value, as the one for
// getFirmwareRevision does.
[[noreturn]] void raiseCode(int32_t code) { TAMSA_RAISE(code).add("func", "fake").raise(); }

// Runs a real session over a fake device and a fake manager. The helpers set default answers for
// repeated use, while the tests add expectations where the number of calls matters. With gMock the
// newest matching ON_CALL or EXPECT_CALL wins, which lets a loop set a new answer for each row.
class BoardTimeTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session = makeSession();
    }
    void TearDown() override
    {
        // The session goes first, while the base fixture is still set up.
        session.reset();
        SessionTest::TearDown();
    }

    // Answers getTime through its output argument, for as many calls as follow, until the next
    // boardTime.
    void boardTime(uint64_t ns)
    {
        ON_CALL(*parts.device, getTime(_)).WillByDefault(SetArgReferee<0>(ns));
    }
    // The manager's metadata of one instance.
    void metadata(const std::string& instance, const std::string& json)
    {
        // Only the named instance gets this reply. The JSON comes back through the second
        // argument, and a later call for the same instance replaces it.
        ON_CALL(*parts.manager, getTrMetadataJson(instance, _)).WillByDefault(SetArgReferee<1>(json));
    }
    // Call it before the action under test. It forbids the reads and the write of this list, so a
    // check of arguments that comes too late fails the test.
    void noBoardCalls()
    {
        EXPECT_CALL(*parts.device, getTime(_)).Times(0);
        EXPECT_CALL(*parts.device, setTime(_)).Times(0);
        EXPECT_CALL(*parts.device, getExtCalTimestamp()).Times(0);
        EXPECT_CALL(*parts.device, readCurrentTemperature(_)).Times(0);
        EXPECT_CALL(*parts.device, getExtCalLastTemp(_)).Times(0);
    }

    std::unique_ptr<ProbeSession> session;
};

// The three outputs of a split time. The defaults are marks, not times: an expected {} means that
// the call left the outputs alone, whereas {0, 0, 0} means that it wrote zeros.
struct Triple {
    ViUInt32 seconds = 11;
    ViUInt32 nanoseconds = 22;
    ViUInt16 fraction = 33;
    bool operator==(const Triple&) const = default;
};

// Board time is one count of nanoseconds, split at 1000000000: 11500000000 gives 11 seconds and
// 500000000 nanoseconds. The fraction is written as 0. Seconds must fit 32 bits, so
// 4294967295999999999 is the last value that splits.
TEST_F(BoardTimeTest, GetTimeSplitsTheBoardTime)
{
    const struct {
        uint64_t ns;
        uint32_t status;
        Triple expected;
    } cases[] = {
        {0, 0, {0, 0, 0}},
        {11500000000u, 0, {11, 500000000, 0}},
        {4294967295999999999u, 0, {4294967295u, 999999999, 0}},
        // One second more: the outputs keep their values.
        {4294967296999999999u, kOverflow, {}},
        {UINT64_MAX, kOverflow, {}},
    };
    for (const auto& c : cases) {
        boardTime(c.ns);
        // New for each row, so that outputs left alone show the marks and not the previous row's
        // time.
        Triple t;
        const Failure failure = catchFailure([&] { session->getTime(&t.seconds, &t.nanoseconds, &t.fraction); });
        // With nothing raised the code is 0, which is also the status of the good rows.
        EXPECT_EQ(static_cast<uint32_t>(failure.code), c.status) << c.ns;
        EXPECT_EQ(t, c.expected) << c.ns;
        if (c.status != 0) {
            // An overflow here names getTime, whereas the same overflow in a direct
            // convertToGWTime call names that function.
            EXPECT_EQ(failure.text("tamsa_debug.func"), "getTime");
        }
    }
}

// Tests the free functions without the session. convertToGWTime obeys the same limit and leaves
// its outputs alone on overflow.
TEST_F(BoardTimeTest, TimeStampsSplitAsConvertToGWTime)
{
    Triple t;
    tamsa::pxi410::convertToGWTime(4294967295999999999u, &t.seconds, &t.nanoseconds, &t.fraction);
    EXPECT_EQ(t, (Triple{4294967295u, 999999999, 0}));
    Triple untouched;
    const Failure failure = catchFailure([&] {
        // The smallest count that no longer fits: 4294967296 whole seconds, one more than 32 bits
        // can hold.
        tamsa::pxi410::convertToGWTime(4294967296000000000u, &untouched.seconds, &untouched.nanoseconds,
                                       &untouched.fraction);
    });
    expectFixedFailure(failure, kOverflow, "convertToGWTime");
    EXPECT_EQ(untouched, Triple{});
    // Joining lets the nanoseconds carry.
    EXPECT_EQ(tamsa::pxi410::joinBoardTime(10, 1500000000u), 11500000000u);
    // Both parts at their 32-bit maximum: 4294967295000000000 + 4294967295. The sum fits 64 bits,
    // so joining needs no overflow check for 32-bit inputs.
    EXPECT_EQ(tamsa::pxi410::joinBoardTime(4294967295u, 4294967295u), 4294967299294967295u);
}

// Each output is missing once while the others are present. The refusal has to come before the
// board is asked, which noBoardCalls enforces.
TEST_F(BoardTimeTest, MissingTimeOutputsAskNothing)
{
    noBoardCalls();
    ViUInt32 s = 0, n = 0;
    ViUInt16 f = 0;
    expectFixedFailure(catchFailure([&] { session->getTime(nullptr, &n, &f); }), kInvParameter, "getTime");
    expectFixedFailure(catchFailure([&] { session->getTime(&s, nullptr, &f); }), kInvParameter, "getTime");
    expectFixedFailure(catchFailure([&] { session->getTime(&s, &n, nullptr); }), kInvParameter, "getTime");
    expectFixedFailure(catchFailure([&] { session->readCurrentTemperature(nullptr); }), kInvParameter,
                       "readCurrentTemperature");
    expectFixedFailure(catchFailure([&] { session->getExtCalLastTemp(nullptr); }), kInvParameter,
                       "getExtCalLastTemp");
}

// Source 1 writes the caller's time, source 0 the host's, and other values are refused. For source
// 0 the manager is asked first, since a synchronised host means that the board is not written.
TEST_F(BoardTimeTest, SetTimeBySource)
{
    // Board time from the caller: the nanoseconds carry, the fraction is ignored.
    EXPECT_CALL(*parts.device, setTime(11500000000u));
    // 10 seconds and 1500000000 nanoseconds make 11500000000. The 999 leaves no trace in that
    // number.
    session->setTime(1, 10, 1500000000u, 999);
    // Checks and removes the expectation for 11500000000, so the rows below start with a clean
    // device.
    testing::Mock::VerifyAndClearExpectations(parts.device);

    // From the host clock, unless the service keeps the host synchronised.
    const struct {
        const char* reply;
        bool written;
    } cases[] = {
        {R"({"isHostTimeSynchronized":true})", false},
        {R"({"isHostTimeSynchronized":false})", true},
        {R"({"ISHOSTTIMESYNCHRONIZED":null})", true},
    };
    for (const auto& c : cases) {
        EXPECT_CALL(*parts.manager, getTdmAttrJson("isHostTimeSynchronized", _)).WillOnce(SetArgReferee<1>(c.reply));
        uint64_t written = 0;
        // Stores the written time, which cannot be known beforehand and is compared with the clock
        // below.
        EXPECT_CALL(*parts.device, setTime(_)).Times(c.written ? 1 : 0).WillRepeatedly(testing::SaveArg<0>(&written));
        // Two readings of the host clock enclose the call, and the time written has to lie between
        // them.
        timespec before{}, after{};
        clock_gettime(CLOCK_REALTIME, &before);
        // The 1, 2, 3 must be ignored for this source. A board time built from them would be about
        // one second and fail the lower bound.
        session->setTime(0, 1, 2, 3);
        clock_gettime(CLOCK_REALTIME, &after);
        if (c.written) {
            // The seconds are widened to 64 bits before the multiplication, giving nanoseconds as
            // the board takes them.
            EXPECT_GE(written, static_cast<uint64_t>(before.tv_sec) * 1000000000u + before.tv_nsec) << c.reply;
            EXPECT_LE(written, static_cast<uint64_t>(after.tv_sec) * 1000000000u + after.tv_nsec) << c.reply;
        }
        // Verified in each pass, so a wrong number of calls is reported for its own row and does
        // not carry into the next.
        testing::Mock::VerifyAndClearExpectations(parts.device);
        testing::Mock::VerifyAndClearExpectations(parts.manager);
    }

    // An absent member is not taken for false.
    EXPECT_CALL(*parts.manager, getTdmAttrJson("isHostTimeSynchronized", _)).WillOnce(SetArgReferee<1>("{}"));
    // The device is not cleared again in this test, so this also forbids writes for the wrong type
    // and for the unknown sources below.
    EXPECT_CALL(*parts.device, setTime(_)).Times(0);
    Failure absent = catchFailure([&] { session->setTime(0, 0, 0, 0); });
    EXPECT_EQ(static_cast<uint32_t>(absent.code), kAttrNotFound);
    EXPECT_EQ(absent.text("tamsa_debug.key"), "isHostTimeSynchronized");
    // A number is not accepted as a boolean. The -52004 is the code a member of the wrong JSON
    // type gives elsewhere in these tests too.
    EXPECT_CALL(*parts.manager, getTdmAttrJson(_, _)).WillOnce(SetArgReferee<1>(R"({"isHostTimeSynchronized":1})"));
    EXPECT_EQ(catchFailure([&] { session->setTime(0, 0, 0, 0); }).code, -52004);
    testing::Mock::VerifyAndClearExpectations(parts.manager);

    // Any other source touches nothing.
    EXPECT_CALL(*parts.manager, getTdmAttrJson(_, _)).Times(0);
    // One value above the valid sources and one below. Neither the manager nor the device may be
    // called.
    for (ViInt32 source : {2, -1}) {
        expectFixedFailure(catchFailure([&] { session->setTime(source, 1, 1, 1); }), kInvParameter, "setTime");
    }
}

// The session hands on the board's values without converting them. An EXPECT_CALL without a count
// means exactly one call, so resetFrequency must reach the board once.
TEST_F(BoardTimeTest, ReadingsComeFromTheBoard)
{
    EXPECT_CALL(*parts.device, readCurrentTemperature(_)).WillOnce(SetArgReferee<0>(41.25));
    EXPECT_CALL(*parts.device, getExtCalLastTemp(_)).WillOnce(SetArgReferee<0>(23.5));
    EXPECT_CALL(*parts.device, resetFrequency());
    double temperature = 0, calTemperature = 0;
    session->readCurrentTemperature(&temperature);
    session->getExtCalLastTemp(&calTemperature);
    session->resetFrequency();
    EXPECT_EQ(temperature, 41.25);
    EXPECT_EQ(calTemperature, 23.5);
    // A board failure passes on unchanged.
    EXPECT_CALL(*parts.device, readCurrentTemperature(_)).WillOnce(Invoke([](double&) { raiseCode(-52024); }));
    // The session adds no code of its own: the number thrown by the fake is the one the caller
    // sees.
    EXPECT_EQ(catchFailure([&] { session->readCurrentTemperature(&temperature); }).code, -52024);
}

// The board keeps the calibration date as 32-bit seconds since 1970, read as signed. So 0xFFFFFFFF
// is -1, the last second of 1969, and 0x80000000 falls in 1901. The session drops the seconds:
// 23:59:59 comes out as 23 and 59.
TEST_F(BoardTimeTest, CalibrationDateAgainstGmtime)
{
    const struct {
        uint32_t word;
        int year, month, day, hour, minute;
    } pinned[] = {
        {0, 1970, 1, 1, 0, 0},
        {0xFFFFFFFFu, 1969, 12, 31, 23, 59},
        {0x7FFFFFFFu, 2038, 1, 19, 3, 14},
        {0x80000000u, 1901, 12, 13, 20, 45},
    };
    // The pinned words, and leap days before and after 1970 and of a
    // century year.
    std::vector<uint32_t> words = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 68169600u, 68255999u,
                                   951782400u, 951868799u, 1709164800u, static_cast<uint32_t>(-1982102400),
                                   static_cast<uint32_t>(-2140000000), 1234567890u};
    for (uint32_t word : words) {
        EXPECT_CALL(*parts.device, getExtCalTimestamp()).WillOnce(Return(word));
        ViInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0;
        session->getExtCalLastDateAndTime(&year, &month, &day, &hour, &minute);
        // The cast to int32_t has to come before the widening to time_t. Without it a 64-bit
        // time_t would take 0xFFFFFFFF as 4294967295, a date in 2106.
        const time_t seconds = static_cast<int32_t>(word);
        tm expected{};
        // The C library serves as the reference here. Its years count from 1900 and its months
        // from 0, hence the additions below.
        ASSERT_NE(gmtime_r(&seconds, &expected), nullptr);
        EXPECT_EQ(year, expected.tm_year + 1900) << word;
        EXPECT_EQ(month, expected.tm_mon + 1) << word;
        EXPECT_EQ(day, expected.tm_mday) << word;
        EXPECT_EQ(hour, expected.tm_hour) << word;
        EXPECT_EQ(minute, expected.tm_min) << word;
        // For the pinned words the date is also compared with fixed numbers, so these rows do not
        // depend on gmtime_r.
        for (const auto& p : pinned) {
            if (p.word == word) {
                EXPECT_EQ((std::vector<int>{year, month, day, hour, minute}),
                          (std::vector<int>{p.year, p.month, p.day, p.hour, p.minute}));
            }
        }
    }
}

// The outputs are checked in the order of the arguments, and the failure names the first NULL one.
// With month and minute both missing, it names month.
TEST_F(BoardTimeTest, CalibrationDateNamesTheFirstMissingOutputAndAsksNothing)
{
    noBoardCalls();
    ViInt32 v[5] = {1, 2, 3, 4, 5};
    const char* names[] = {"year", "month", "day", "hour", "minute"};
    for (int missing = 0; missing < 5; ++missing) {
        // Built anew in each pass, so only this pass's outputs are NULL.
        ViInt32* out[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
        out[missing] = nullptr;
        // A later NULL does not hide the first one.
        if (missing < 4) {
            out[4] = nullptr;
        }
        const Failure failure =
            catchFailure([&] { session->getExtCalLastDateAndTime(out[0], out[1], out[2], out[3], out[4]); });
        ASSERT_TRUE(failure.raised);
        EXPECT_EQ(static_cast<uint32_t>(failure.code), kInvParameter);
        // Exactly two names: the message and the one output. A list of all missing outputs would
        // not pass.
        EXPECT_EQ(failure.names("tamsa_debug"), (std::vector<std::string>{"message", names[missing]}));
        EXPECT_EQ(failure.text("tamsa_debug.message"), kMissing);
        EXPECT_EQ(failure.text(std::string("tamsa_debug.") + names[missing]), "NULL");
    }
    // After five refused calls the values are still those from the start, so no output was written
    // before the check.
    EXPECT_EQ((std::vector<int>(v, v + 5)), (std::vector<int>{1, 2, 3, 4, 5}));
}

// The firmware word holds two hex digits each for year, month, day and hour, from the top byte
// down. 0x17061512 therefore prints as 06/15/17 12:00. The digits are not checked as a date, as
// the row with ff shows, and the minutes are 00 in every row.
TEST_F(BoardTimeTest, RevisionTexts)
{
    const struct {
        uint32_t word;
        const char* firmware;
    } cases[] = {{0x17061512u, "06/15/17 12:00"}, {0, "00/00/00 00:00"}, {0xFFFFFFFFu, "ff/ff/ff ff:00"}};
    for (const auto& c : cases) {
        EXPECT_CALL(*parts.device, getFirmwareRevision()).WillOnce(Return(c.word));
        char driver[32];
        char firmware[32];
        // With no zero byte in the buffers beforehand, the string comparisons also depend on the
        // terminator that revisionQuery writes.
        std::memset(driver, 'x', sizeof driver);
        std::memset(firmware, 'x', sizeof firmware);
        session->revisionQuery(driver, firmware);
        EXPECT_STREQ(driver, "22.8");
        EXPECT_STREQ(firmware, c.firmware);
    }
    // The driver's text is written before the board is asked.
    EXPECT_CALL(*parts.device, getFirmwareRevision()).WillOnce(Invoke([]() -> uint32_t { raiseCode(-52024); }));
    // Starts empty, so the text found after the failure was written by this very call.
    char driver[16] = "";
    char firmware[16] = "untouched";
    EXPECT_EQ(catchFailure([&] { session->revisionQuery(driver, firmware); }).code, -52024);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_STREQ(firmware, "untouched");

    // Both NULL cases must be refused before the board is read.
    EXPECT_CALL(*parts.device, getFirmwareRevision()).Times(0);
    expectFixedFailure(catchFailure([&] { session->revisionQuery(nullptr, firmware); }), kInvParameter,
                       "revisionQuery");
    expectFixedFailure(catchFailure([&] { session->revisionQuery(driver, nullptr); }), kInvParameter,
                       "revisionQuery");
}

// getLocation reads and stores one value after the other, so a failure leaves the earlier ones
// written. getVelocity first fetches all three texts and then converts and stores them in turn. A
// missing member thus leaves its outputs alone, while a text that is no number leaves the ones
// before it written.
TEST_F(BoardTimeTest, LocationStoresAsItGoesVelocityOnlyOnceAllAreRead)
{
    double a = -1, b = -1, c = -1;
    // Longitude is missing. Latitude was stored already, and altitude stays at -1 although the
    // reply has it, because it comes after longitude.
    metadata("GPS_1", R"({"latitude":"48.5","altitude":"310"})");
    Failure location = catchFailure([&] { session->getLocation(&a, &b, &c); });
    EXPECT_EQ(static_cast<uint32_t>(location.code), kAttrNotFound);
    EXPECT_EQ(location.text("tamsa_debug.key"), "longitude");
    EXPECT_EQ(location.text("tamsa_debug.message"), "Failed to parse attribute from Tidex metadata.");
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{48.5, -1, -1}));

    a = b = c = -1;
    // East velocity is present and would have been stored by the location's way of working, yet
    // all three outputs stay at -1.
    metadata("GPS_1", R"({"eastVelocity":"1.5","upVelocity":"2"})");
    Failure velocity = catchFailure([&] { session->getVelocity(&a, &b, &c); });
    EXPECT_EQ(static_cast<uint32_t>(velocity.code), kAttrNotFound);
    EXPECT_EQ(velocity.text("tamsa_debug.key"), "northVelocity");
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{-1, -1, -1}));

    // A text without a number fails in the conversion, after the ones before it.
    metadata("GPS_1", R"({"eastVelocity":" 1.5","northVelocity":"-2.25e1 m/s","upVelocity":"abc"})");
    EXPECT_EQ(static_cast<uint32_t>(reported([&] { session->getVelocity(&a, &b, &c); })), kInternalSoftware);
    // Leading blanks and text after the number are accepted: " 1.5" gives 1.5 and "-2.25e1 m/s"
    // gives -22.5. The "abc" then fails with the first two already stored.
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1.5, -22.5, -1}));

    metadata("GPS_1", R"({"latitude":"1","longitude":"2","altitude":"3","upVelocity":"1e999"})");
    // The reply also holds an up velocity too large for a double. The location does not look at it
    // and succeeds.
    session->getLocation(&a, &b, &c);
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1, 2, 3}));
    metadata("GPS_1", R"({"eastVelocity":"1","northVelocity":"2","upVelocity":"1e999"})");
    // The same 1e999 is fatal when it is one of the wanted values: a number out of range counts as
    // a failed conversion.
    EXPECT_EQ(static_cast<uint32_t>(reported([&] { session->getVelocity(&a, &b, &c); })), kInternalSoftware);

    // Wrong types and replies that are no JSON.
    metadata("GPS_1", R"({"latitude":1})");
    EXPECT_EQ(catchFailure([&] { session->getLocation(&a, &b, &c); }).code, -52004);
    metadata("GPS_1", "not json");
    // A reply that is no JSON at all has a code of its own, distinct from the -52004 for a member
    // of the wrong type.
    EXPECT_EQ(catchFailure([&] { session->getVelocity(&a, &b, &c); }).code, -52005);

    // From here on the manager may not be asked: a NULL output has to be refused first.
    EXPECT_CALL(*parts.manager, getTrMetadataJson(_, _)).Times(0);
    expectFixedFailure(catchFailure([&] { session->getLocation(&a, nullptr, &c); }), kInvParameter, "getLocation");
    expectFixedFailure(catchFailure([&] { session->getVelocity(&a, &b, nullptr); }), kInvParameter, "getVelocity");
}

// Both times arrive as decimal texts and are split like the board time. The board's time is
// written first, so an overflow in the GPS time leaves it stored. A number is taken from the start
// of the text after any blanks, so "7000000000 ns" is 7 seconds. An empty text, a negative time or
// 18446744073709551616, which is one more than 64 bits hold, fails and writes nothing.
TEST_F(BoardTimeTest, LastGpsTimestampTexts)
{
    const struct {
        const char* board;
        const char* gps;
        uint32_t status;
        Triple boardTime;
        Triple gpsTime;
    } cases[] = {
        {"1500000000123456789", "1500000001000000001", 0, {1500000000, 123456789, 0}, {1500000001, 1, 0}},
        // Leading blanks and the longest number at the start.
        {"  42", "7000000000 ns", 0, {0, 42, 0}, {7, 0, 0}},
        {"4294967295999999999", "0", 0, {4294967295u, 999999999, 0}, {0, 0, 0}},
        // The second split overflows after the first was written.
        {"5", "4294967296000000000", kOverflow, {0, 5, 0}, {}},
        {"x5", "5", kInternalSoftware, {}, {}},
        {"", "5", kInternalSoftware, {}, {}},
        {"18446744073709551616", "5", kInternalSoftware, {}, {}},
        // A negative time does not wrap to a huge one.
        {"-1", "5", kInternalSoftware, {}, {}},
        {"5", " -0", 0, {0, 5, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The row's texts are put between the JSON quotes unescaped, so they must not contain
        // quotes or backslashes.
        metadata("GPS_1", std::string(R"({"last board timestamp read":")") + c.board +
                              R"(","last timestamp read":")" + c.gps + "\"}");
        Triple board, gps;
        const ViStatus status = reported([&] {
            session->readLastGPSTimestamp(&board.seconds, &board.nanoseconds, &board.fraction, &gps.seconds,
                                          &gps.nanoseconds, &gps.fraction);
        });
        EXPECT_EQ(static_cast<uint32_t>(status), c.status) << c.board << " " << c.gps;
        EXPECT_EQ(board, c.boardTime) << c.board;
        EXPECT_EQ(gps, c.gpsTime) << c.gps;
    }
    // The board's time is present and the GPS time is not. The failure has to name the missing
    // key.
    metadata("GPS_1", R"({"last board timestamp read":"1"})");
    Triple board, gps;
    const Failure absent = catchFailure([&] {
        session->readLastGPSTimestamp(&board.seconds, &board.nanoseconds, &board.fraction, &gps.seconds,
                                      &gps.nanoseconds, &gps.fraction);
    });
    EXPECT_EQ(static_cast<uint32_t>(absent.code), kAttrNotFound);
    EXPECT_EQ(absent.text("tamsa_debug.key"), "last timestamp read");
    EXPECT_CALL(*parts.manager, getTrMetadataJson(_, _)).Times(0);
    expectFixedFailure(catchFailure([&] {
                           session->readLastGPSTimestamp(&board.seconds, &board.nanoseconds, &board.fraction,
                                                         &gps.seconds, nullptr, &gps.fraction);
                       }),
                       kInvParameter, "readLastGPSTimestamp");
}

// Unlike the GPS values, these members are JSON numbers, and a text fails. A missing member, a
// reply that is no JSON and the service's value-not-found code count as "no timestamp yet": the
// call succeeds with zeros for both times. Other failures reach the caller.
TEST_F(BoardTimeTest, LastIrigTimestampIsZeroWhileTheServiceHasNone)
{
    // The expected times use the marks of Triple: {0, 0, 0} is a time written as zero, {} one that
    // was not touched.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t status;
        Triple boardTime;
        Triple irigTime;
    };
    // Gives back a function and does not set the reply at once. The rows share one instance, so
    // setting them while the table is built would leave only the last one in force.
    const auto reply = [this](const char* json) { return [this, json] { metadata("IRIG-B_1", json); }; };
    // Makes the manager throw the code instead of answering.
    const auto failing = [this](int32_t code) {
        return [this, code] {
            ON_CALL(*parts.manager, getTrMetadataJson("IRIG-B_1", _))
                .WillByDefault(Invoke([code](const std::string&, std::string&) { raiseCode(code); }));
        };
    };
    // In the first row 5.9e9 is 5 seconds and 900000000 nanoseconds, so a number in floating form
    // is accepted. In the last row 4.3e18 is above the limit of 4294967296 seconds. The board's
    // zero was written by then, and the IRIG-B outputs keep their marks.
    const Case cases[] = {
        {"both", reply(R"({"lastBoardTimestampRead":3000000004,"lastTimestampRead":5.9e9})"), 0, {3, 4, 0},
         {5, 900000000, 0}},
        {"null member", reply(R"({"lastBoardTimestampRead":null,"lastTimestampRead":7})"), 0, {0, 0, 0},
         {0, 7, 0}},
        // Absent, no JSON, or no value in the service: zeros, also for the
        // value read already.
        {"absent", reply(R"({"lastBoardTimestampRead":3000000004})"), 0, {0, 0, 0}, {0, 0, 0}},
        {"no JSON", reply("nonsense"), 0, {0, 0, 0}, {0, 0, 0}},
        {"not found", failing(kServiceValueNotFound), 0, {0, 0, 0}, {0, 0, 0}},
        // Everything else passes on.
        {"text member", reply(R"({"lastBoardTimestampRead":"3","lastTimestampRead":7})"), kInternalSoftware, {},
         {}},
        {"negative", reply(R"({"lastBoardTimestampRead":-1,"lastTimestampRead":7})"), kInternalSoftware, {}, {}},
        {"no instance", failing(kInstanceNotFound), 0xBFFA4066u, {}, {}},
        {"overflow", reply(R"({"lastBoardTimestampRead":0,"lastTimestampRead":4.3e18})"), kOverflow, {0, 0, 0},
         {}},
    };
    for (const Case& c : cases) {
        // Sets the manager's answer for this row, replacing the one before it.
        c.arrange();
        Triple board, irig;
        const ViStatus status = reported([&] {
            session->readLastIRIGTimestamp("PFI0", &board.seconds, &board.nanoseconds, &board.fraction,
                                           &irig.seconds, &irig.nanoseconds, &irig.fraction);
        });
        EXPECT_EQ(static_cast<uint32_t>(status), c.status) << c.name;
        EXPECT_EQ(board, c.boardTime) << c.name;
        EXPECT_EQ(irig, c.irigTime) << c.name;
    }
}

// The terminal must be PFI0 of this board. Its name matches in any case, but the device name does
// not: "/Dev1/Pfi0" is accepted and "/DEV1/PFI0" refused. "PFI00" shows that the whole name is
// compared, not just its start.
TEST_F(BoardTimeTest, LastIrigTimestampOnlyOnPfi0OfThisBoard)
{
    metadata("IRIG-B_1", R"({"lastBoardTimestampRead":1,"lastTimestampRead":2})");
    Triple board, irig;
    auto read = [&](const char* terminal) {
        return catchFailure([&] {
            session->readLastIRIGTimestamp(terminal, &board.seconds, &board.nanoseconds, &board.fraction,
                                           &irig.seconds, &irig.nanoseconds, &irig.fraction);
        });
    };
    for (const char* terminal : {"PFI0", "pfi0", "/Dev1/Pfi0"}) {
        EXPECT_FALSE(read(terminal).raised) << terminal;
        EXPECT_EQ(irig, (Triple{0, 2, 0})) << terminal;
    }
    // Covers the rest of the test: a wrong terminal, a NULL terminal and a NULL output are all
    // refused without asking the service.
    EXPECT_CALL(*parts.manager, getTrMetadataJson(_, _)).Times(0);
    for (const char* terminal : {"PFI1", "/Dev2/PFI0", "PFI00", "/DEV1/PFI0"}) {
        expectFixedFailure(read(terminal), kInvParameter, "readLastIRIGTimestamp");
    }
    // A NULL terminal names none.
    const Failure null = read(nullptr);
    EXPECT_TRUE(null.raised);
    // A NULL terminal has the invalid-terminal code, unlike a wrong one, which gives
    // kInvParameter.
    EXPECT_EQ(null.code, tamsaerr_terminalInvalid);
    // The terminal is valid here, so the refusal is due to the one NULL output.
    expectFixedFailure(catchFailure([&] {
                           session->readLastIRIGTimestamp("PFI0", &board.seconds, nullptr, &board.fraction,
                                                          &irig.seconds, &irig.nanoseconds, &irig.fraction);
                       }),
                       kInvParameter, "readLastIRIGTimestamp");
}

}  // namespace
