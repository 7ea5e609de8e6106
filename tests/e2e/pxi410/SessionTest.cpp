// The 410 session through libtamsa.so.1 in a simulated machine: opening by
// alias, the selection file, a busy node, the reset flag, the board clock,
// readings and revisions, the service's GPS and IRIG-B values, and what
// closing releases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Pxi410Machine.h"

namespace {

using namespace pxi410e2e;

// Both codes have the top bit set, so the cast to the signed status type makes them negative, as
// VISA errors are: 0xBFFA4019 becomes -1074118631.
constexpr ViStatus kOverflow = static_cast<ViStatus>(0xBFFA4019u);
constexpr ViStatus kRsrcUnavailable = static_cast<ViStatus>(0xBFFA4046u);

// The route sessions of a fresh stand-in: immediate first, then ordinary.
constexpr uint64_t kImmediate = 0x100000001u;
// Session numbers run on across a reset, so the ordinary session made by one is this value plus 2,
// 0x100000004.
constexpr uint64_t kOrdinary = 0x100000002u;

using Pxi410Session = Pxi410Machine;

TEST_F(Pxi410Session, InitOpensTheBoardAndCloseReleasesEverything)
{
    const ViSession vi = open();
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(board.query("opens"), 1);
    // Close-on-exec keeps the descriptor out of any program the process starts while the session
    // is open.
    EXPECT_EQ(board.query("flags"), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(routes.calls(), (std::vector<std::string>{"createImmediateSession()", "createSession()"}));
    EXPECT_EQ(client.countCalls("qxtdmapi_initialize(\"Dev1\")"), 1);
    // Opening touches neither the board's clock nor its terminals.
    EXPECT_EQ(board.query("resets"), 0);
    EXPECT_EQ(board.query("opens", kNode + ".pfi0"), 0);

    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(board.query("closes"), 1);
    EXPECT_EQ(board.query("openNow"), 0);
    // The log is cumulative: entries 0 and 1 are the two creations checked above, 2 and 3 the
    // destructions. The ordinary session goes first, in the reverse order of creation.
    const std::vector<std::string> calls = routes.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "destroySession(" + std::to_string(kOrdinary) + ")");
    EXPECT_EQ(calls[3], "destroySession(" + std::to_string(kImmediate) + ")");
    EXPECT_EQ(client.finalizeCount(), 1);
    EXPECT_EQ(client.liveHandles(), 0);
    // A second close of the same handle changes nothing.
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(client.finalizeCount(), 1);
}

TEST_F(Pxi410Session, ASelectionFileNamingAnotherBoardRefusesIt)
{
    // This serial is one off the board's own 0x1A2B, so opening is refused before the node is
    // touched.
    writeSelectionFile("0x1A2C\n");
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init(kAlias, VI_FALSE, VI_FALSE, &vi), tamsaerr_deviceNotFound);
    EXPECT_EQ(board.query("opens"), 0);
    // The same serial in another form is this board.
    writeSelectionFile("1a2b");
    vi = open();
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Session, ABusyNodeIsAnUnavailableResource)
{
    // One open uses up the fault: the init below meets it, and the later open() goes through.
    ASSERT_EQ(board.inject("open", 0, -1, EBUSY), 0);
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init(kAlias, VI_FALSE, VI_FALSE, &vi), kRsrcUnavailable);
    // Nothing of the failed session is left: the route library and the
    // client were never reached.
    EXPECT_TRUE(routes.calls().empty());
    EXPECT_EQ(client.countCalls("qxtdmapi_initialize"), 0);
    vi = open();
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Session, TheResetFlagResetsTheBoardBetweenTheRouteLibrarysCalls)
{
    const ViSession vi = open(VI_TRUE);
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(board.query("resets"), 1);
    EXPECT_EQ(routes.deviceResetCount(kAlias), 1u);
    EXPECT_EQ(serviceCount("bringDowns"), 1);
    EXPECT_EQ(serviceCount("bringUps"), 1);
    // The first pair is gone, a new one is in place.
    EXPECT_EQ(routes.sessionState(kOrdinary), 3);
    EXPECT_EQ(routes.sessionState(kImmediate), 3);
    // The last call of a reset names the session made during it, not the one that the reset
    // destroyed.
    EXPECT_EQ(routes.calls().back(), "completeDeviceReset(" + std::to_string(kOrdinary + 2) + ", \"Dev1\")");

    // An explicit reset takes the same path as the flag, so each count goes up by one.
    EXPECT_EQ(tamsa_reset(vi), VI_SUCCESS);
    EXPECT_EQ(board.query("resets"), 2);
    EXPECT_EQ(routes.deviceResetCount(kAlias), 2u);
    EXPECT_EQ(serviceCount("bringUps"), 2);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Session, BoardTimeAtTheSplitBoundaries)
{
    const ViSession vi = open();
    // The board keeps one count of nanoseconds, while the caller gets 32-bit seconds and a
    // remainder. 4294967295999999999 is the last value that fits, with the seconds at 2^32 - 1;
    // one nanosecond more is reported as an overflow.
    const struct {
        const char* time;
        ViStatus status;
        ViUInt32 seconds;
        ViUInt32 nanoseconds;
    } cases[] = {
        {"0", VI_SUCCESS, 0, 0},
        {"1700000000123456789", VI_SUCCESS, 1700000000u, 123456789u},
        {"4294967295999999999", VI_SUCCESS, 4294967295u, 999999999u},
        {"4294967296000000000", kOverflow, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(board.set("time", c.time), 0);
        // Distinct start values show that a failed call leaves the caller's variables untouched.
        ViUInt32 seconds = 7, nanoseconds = 8;
        ViUInt16 fraction = 9;
        EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), c.status) << c.time;
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(seconds, c.seconds) << c.time;
            EXPECT_EQ(nanoseconds, c.nanoseconds) << c.time;
            EXPECT_EQ(fraction, 0u);
        } else {
            EXPECT_EQ(seconds, 7u);
            EXPECT_EQ(nanoseconds, 8u);
            EXPECT_EQ(fraction, 9u);
        }
    }

    // The caller's time: the nanoseconds carry, the fraction is ignored.
    EXPECT_EQ(tamsa_SetTime(vi, 1, 10, 1500000000u, 500), VI_SUCCESS);
    // 10 s and 1500000000 ns make 11.5 s; the 500 passed as the fraction adds nothing.
    EXPECT_EQ(board.query("time"), 11500000000LL);
    EXPECT_EQ(tamsa_SetTime(vi, 1, 4294967295u, 999999999u, 0), VI_SUCCESS);
    EXPECT_EQ(board.query("time"), 4294967295999999999LL);
    // The host's time only while the service does not keep it.
    EXPECT_EQ(tamsa_SetTime(vi, 0, 1, 1, 1), VI_SUCCESS);
    EXPECT_EQ(board.query("time"), 4294967295999999999LL);
    // From here the service does not keep the time, so the call that changed nothing above now
    // writes the host's clock.
    ASSERT_EQ(client.loadScenario(serviceScenario("false")), 0);
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    EXPECT_EQ(tamsa_SetTime(vi, 0, 1, 1, 1), VI_SUCCESS);
    // The driver reads the host's clock some time after it was read here, so only a lower bound
    // can be checked.
    EXPECT_GE(board.query("time"), static_cast<long long>(before.tv_sec) * 1000000000LL + before.tv_nsec);
    EXPECT_EQ(tamsa_SetTime(vi, 2, 1, 1, 1), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Session, TemperaturesCalibrationDateAndRevisions)
{
    const ViSession vi = open();
    ViReal64 temperature = 0;
    EXPECT_EQ(tamsa_ReadCurrentTemperature(vi, &temperature), VI_SUCCESS);
    // The formula comes to about 290.197 - 273.15, or 17.05 degrees Celsius.
    EXPECT_DOUBLE_EQ(temperature, 600 * 503.975 / 1042.0 - 273.15);
    EXPECT_EQ(tamsa_GetExtCalLastTemp(vi, &temperature), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(temperature, 24.5);

    // The word is a signed 32-bit count of seconds from 1970, and the result stops at the minute.
    // 0xFFFFFFFF is therefore -1, one second before the epoch, which reads as 23:59 on 31 December
    // 1969 and not as a date in 2106.
    const struct {
        const char* word;
        ViInt32 date[5];
    } dates[] = {
        {"0", {1970, 1, 1, 0, 0}},
        {"0xFFFFFFFF", {1969, 12, 31, 23, 59}},
        {"0x7FFFFFFF", {2038, 1, 19, 3, 14}},
        {"0x80000000", {1901, 12, 13, 20, 45}},
    };
    for (const auto& d : dates) {
        ASSERT_EQ(board.set("extcal", d.word), 0);
        ViInt32 v[5] = {};
        EXPECT_EQ(tamsa_GetExtCalLastDateAndTime(vi, &v[0], &v[1], &v[2], &v[3], &v[4]), VI_SUCCESS);
        EXPECT_EQ(std::vector<ViInt32>(v, v + 5), std::vector<ViInt32>(d.date, d.date + 5)) << d.word;
    }
    ViInt32 year = 0;
    // One null among the five outputs is enough for a refusal; here it is the month.
    EXPECT_EQ(tamsa_GetExtCalLastDateAndTime(vi, &year, nullptr, &year, &year, &year), tamsaerr_invParameter);

    char driver[256] = "";
    char firmware[256] = "";
    EXPECT_EQ(tamsa_revision_query(vi, driver, firmware), VI_SUCCESS);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_STREQ(firmware, "06/15/17 12:00");
    // A zero word is no error: it gives a text of zeros in the same layout.
    ASSERT_EQ(board.set("firmware", "0"), 0);
    EXPECT_EQ(tamsa_revision_query(vi, driver, firmware), VI_SUCCESS);
    EXPECT_STREQ(firmware, "00/00/00 00:00");
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Session, LastIrigTimestampOnPfi0AndTheGpsLocation)
{
    const ViSession vi = open();
    ViUInt32 s = 1, n = 1, is = 1, in = 1;
    ViUInt16 f = 1, iF = 1;
    // The name carries the device and mixed case, and still counts as PFI0.
    EXPECT_EQ(tamsa_ReadLastIRIGTimestamp(vi, "/Dev1/Pfi0", &s, &n, &f, &is, &in, &iF), VI_SUCCESS);
    EXPECT_EQ(s, 1700000001u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(is, 1700000000u);
    EXPECT_EQ(in, 500000000u);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(iF, 0u);
    // PFI1 is a terminal of this board, but not one this reading accepts, so the status differs
    // from that of a missing name.
    EXPECT_EQ(tamsa_ReadLastIRIGTimestamp(vi, "PFI1", &s, &n, &f, &is, &in, &iF), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_ReadLastIRIGTimestamp(vi, nullptr, &s, &n, &f, &is, &in, &iF), tamsaerr_terminalInvalid);
    // No terminal file is opened for it.
    EXPECT_EQ(board.query("opens", kNode + ".pfi0"), 0);

    ViReal64 latitude = 0, longitude = 0, altitude = 0;
    EXPECT_EQ(tamsa_GetLocation(vi, &latitude, &longitude, &altitude), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(latitude, 48.1372);
    EXPECT_DOUBLE_EQ(longitude, 11.5756);
    EXPECT_DOUBLE_EQ(altitude, 519.5);
    ViUInt32 gps[4] = {};
    ViUInt16 gpsFraction[2] = {};
    // The two times differ in seconds and nanoseconds, so swapped outputs would show in the
    // comparison below.
    EXPECT_EQ(tamsa_ReadLastGPSTimestamp(vi, &gps[0], &gps[1], &gpsFraction[0], &gps[2], &gps[3], &gpsFraction[1]),
              VI_SUCCESS);
    EXPECT_EQ(std::vector<ViUInt32>(gps, gps + 4),
              (std::vector<ViUInt32>{1700000002u, 3u, 1700000001u, 999999999u}));
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

}  // namespace
