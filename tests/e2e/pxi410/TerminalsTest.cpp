// Terminal sub-sessions and signal routing of a 410 through libtamsa.so.1
// in a simulated machine: clocks and future time events on PFI1 with their
// routes and commands, an "AllConnected" clear with a failing stop, time
// stamping and its reads, one time-stamping use of a terminal across names
// and sessions, what close and reset end, and trigger and clock routes in
// the route manager.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "TerminalMachine.h"

namespace {

using namespace pxi410e2e;
using Commands = std::vector<terminalcommands::Command>;

constexpr ViStatus kRsrcReserved = static_cast<ViStatus>(0xBFFA4047u);
constexpr ViStatus kFteTimeTooSoon = static_cast<ViStatus>(0xBFFA4057u);
constexpr ViStatus kInternalHardware = static_cast<ViStatus>(0xBFFA4018u);
// The fault injection matches on this request code, so that the other ioctls of the terminal still
// work.
constexpr unsigned long kOutputOff = 0x00000A26;
// The call table further down spells this number out, so the two must agree.
constexpr ViAttr kTimestampBufferSize = 1150718;
// The first route a fresh ordinary session hands out. A test that expects it must not have made a
// route before.
constexpr uint32_t kFirstRoute = 0x80000001u;
// All bits set stands in a clock command for a stop time that never comes.
constexpr uint64_t kNever = ~uint64_t{0};
const std::string kPfi1 = terminalFile("pfi1");
const std::string kPfi2 = terminalFile("pfi2");

// Builds a line as the route library's log has it, with numbers in decimal: destroying the first
// route reads "destroyRoute(4294967298, 2147483649)".
std::string onOrdinary(const char* op, const std::string& arguments)
{
    return std::string(op) + "(" + std::to_string(kOrdinarySession) + ", " + arguments + ")";
}

using Pxi410Terminals = TerminalMachine;

// The results a measurement that failed, or measured nothing, leaves.
void expectNoResults(ViReal64 actualDuration, ViReal64 frequency, ViReal64 error)
{
    // Callers start the three values at -1, so a zero here proves that the call wrote it.
    EXPECT_EQ(actualDuration, 0.0);
    EXPECT_EQ(frequency, 0.0);
    EXPECT_EQ(error, 0.0);
}

TEST_F(Pxi410Terminals, AClockOnPfi1IsRoutedFromFloatAndWrittenThenClearedAndReleased)
{
    // The arguments after the name are 40 and 60 ticks, the start as seconds, nanoseconds and
    // fraction, then the stop in the same three parts. A stop of all zeros means that the clock
    // runs without end.
    ASSERT_EQ(tamsa_CreateClock(vi, "PFI1", 40, 60, 1800000000u, 250, 9, 0, 0, 0), VI_SUCCESS);
    const std::string route = std::to_string(kFirstRoute);
    EXPECT_EQ(routes.calls(), (std::vector<std::string>{
                                  "createImmediateSession()", "createSession()",
                                  onOrdinary("calculateRoute", "\"/Dev1/FLOAT\", \"/Dev1/PFI1\", NULL"),
                                  onOrdinary("reserveRoute", route), onOrdinary("programRoute", route)}));
    EXPECT_EQ(routeState.state(kOrdinarySession, kFirstRoute), 3);
    EXPECT_EQ(routeState.heldBy("/Dev1/PFI1"), kOrdinarySession);
    EXPECT_EQ(board.query("output", kPfi1), 1);
    // The start is joined into one count, 1800000000 s and 250 ns giving 1800000000000000250. The
    // fraction of 9 does not appear in the command.
    const Commands clock = {command(1, 1800000000000000250u, kNever, 40, 60)};
    EXPECT_EQ(terminals.commands("pfi1"), clock);

    // A second clock under the name is refused, the first runs on.
    EXPECT_EQ(tamsa_CreateClock(vi, "PFI1", 50, 50, 0, 0, 0, 0, 0, 0), kRsrcReserved);
    EXPECT_EQ(terminals.commands("pfi1"), clock);
    EXPECT_EQ(board.query("output", kPfi1), 1);
    EXPECT_EQ(routeState.callsTo("calculateRoute"), 1u);
    EXPECT_EQ(routeState.state(kOrdinarySession, kFirstRoute), 3);

    ASSERT_EQ(tamsa_ClearClock(vi, "PFI1"), VI_SUCCESS);
    // Clearing writes two more commands, a stop of the clock and an event at level 0 and time 0,
    // and then turns the output off and gives the route back.
    EXPECT_EQ(terminals.commands("pfi1"), (Commands{clock[0], command(4, 0), command(0, 0, 0)}));
    EXPECT_EQ(board.query("output", kPfi1), 0);
    EXPECT_EQ(board.query("outputDisables", kPfi1), 1);
    // State 0 means that the route no longer exists, not merely that it is no longer programmed.
    EXPECT_EQ(routeState.state(kOrdinarySession, kFirstRoute), 0);
    EXPECT_EQ(routes.calls().back(), onOrdinary("destroyRoute", route));
    EXPECT_EQ(board.query("openNow", kPfi1), 0);
    EXPECT_EQ(tamsa_ClearClock(vi, "PFI1"), tamsaerr_rsrcNotReserved);
}

TEST_F(Pxi410Terminals, AnAllConnectedClearReportsAFailedStopAndStillEndsEveryClock)
{
    ASSERT_EQ(tamsa_CreateClock(vi, "PFI1", 10, 10, 0, 0, 0, 0, 0, 0), VI_SUCCESS);
    ASSERT_EQ(tamsa_CreateClock(vi, "PFI2", 10, 10, 0, 0, 0, 0, 0, 0), VI_SUCCESS);
    // PFI1's disabling fails once.
    ASSERT_EQ(board.inject("ioctl", kOutputOff, -1, EIO, 1, kPfi1), 0);
    // The first failure is what the caller gets, but it does not stop the loop over the clocks:
    // the checks below find outputs, routes and both reservations gone.
    EXPECT_EQ(tamsa_ClearClock(vi, "AllConnected"), kInternalHardware);
    // Both outputs are off: PFI1's on the second try as its clock went.
    EXPECT_EQ(board.query("output", kPfi1), 0);
    EXPECT_EQ(board.query("output", kPfi2), 0);
    EXPECT_EQ(routeState.count(kOrdinarySession), 0u);
    EXPECT_EQ(board.query("openNow", kPfi1), 0);
    EXPECT_EQ(tamsa_ClearClock(vi, "PFI1"), tamsaerr_rsrcNotReserved);
    EXPECT_EQ(tamsa_ClearClock(vi, "PFI2"), tamsaerr_rsrcNotReserved);
}

TEST_F(Pxi410Terminals, FutureTimeEventsOnPfi1)
{
    // The board is at 1700000000.123456789 s: an event at 1 s is too soon,
    // and nothing of the attempt is left.
    EXPECT_EQ(tamsa_CreateFutureTimeEvent(vi, "PFI1", 1, 1, 0, 0), kFteTimeTooSoon);
    EXPECT_EQ(board.query("output", kPfi1), 0);
    EXPECT_EQ(routeState.count(kOrdinarySession), 0u);
    EXPECT_EQ(tamsa_ClearFutureTimeEvents(vi, "PFI1"), tamsaerr_rsrcNotReserved);

    ASSERT_EQ(tamsa_CreateFutureTimeEvent(vi, "PFI1", 1, 1800000000u, 7, 0), VI_SUCCESS);
    ASSERT_EQ(tamsa_CreateFutureTimeEvent(vi, "PFI1", 0, 1800000001u, 0, 0), VI_SUCCESS);
    // The second event joins the use that the first one began, so there is still one route.
    EXPECT_EQ(routeState.count(kOrdinarySession), 1u);
    // Neither this refusal nor the next one writes a command, which is why the log below ends with
    // the second event. The level may be 0 or 1, and the terminal must be on this device.
    EXPECT_EQ(tamsa_CreateFutureTimeEvent(vi, "PFI1", 2, 1800000002u, 0, 0), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_CreateFutureTimeEvent(vi, "/Dev2/PFI1", 1, 1800000002u, 0, 0), tamsaerr_featureNotSupported);
    const std::vector<uint8_t> first = command(0, 1, 1800000000000000007u);
    const std::vector<uint8_t> second = command(0, 0, 1800000001000000000u);
    const std::vector<uint8_t> atZero = command(0, 0, 0);
    // The failed attempt's stop wrote its own clearing event first.
    EXPECT_EQ(terminals.commands("pfi1"), (Commands{atZero, first, second}));

    // The key is the name as given.
    EXPECT_EQ(tamsa_ClearFutureTimeEvents(vi, "pfi1"), tamsaerr_rsrcNotReserved);
    EXPECT_EQ(tamsa_ClearFutureTimeEvents(vi, "/Dev1/PFI1"), tamsaerr_rsrcNotReserved);
    EXPECT_EQ(board.query("output", kPfi1), 1);
    // The failed attempt above may have cleared events already, so the check counts from here and
    // not from zero.
    const long long cleared = board.query("eventsCleared", kPfi1);
    ASSERT_EQ(tamsa_ClearFutureTimeEvents(vi, "PFI1"), VI_SUCCESS);
    EXPECT_EQ(board.query("eventsCleared", kPfi1), cleared + 1);
    EXPECT_EQ(terminals.commands("pfi1").back(), atZero);
    EXPECT_EQ(board.query("output", kPfi1), 0);
    EXPECT_EQ(routeState.count(kOrdinarySession), 0u);
}

TEST_F(Pxi410Terminals, TimeStampsAreReadAndALostRecordIsAFullBuffer)
{
    // An edge of 3 is refused without reserving the name, since the enabling that follows
    // succeeds. The accepted values reach the board unchanged, as the query for edge 2 shows.
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI1", 3), tamsaerr_invParameter);
    ASSERT_EQ(tamsa_EnableTimeStampTriggerWithDecimation(vi, "PFI1", 2, 1), VI_SUCCESS);
    EXPECT_EQ(board.query("timestamping", kPfi1), 1);
    EXPECT_EQ(board.query("edge", kPfi1), 2);
    EXPECT_EQ(board.query("bufferSize", kPfi1), 1000);
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI1", 0), kRsrcReserved);

    // The first edge lies 1 ns before a full second and the period is 1 ns, so the second edge
    // tests the carry: 1700000001.999999999 is followed by 1700000002.000000000.
    ASSERT_EQ(terminals.edges("pfi1", 1700000001999999999u, 1, 2, 1), 0);
    ViUInt32 seconds[3] = {}, nanoseconds[3] = {};
    ViUInt16 fractions[3] = {7, 7, 7};
    ViInt32 edges[3] = {};
    ViUInt32 read = 0;
    // Two wait; the third does not come within the time-out of 0.
    EXPECT_EQ(tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI1", 3, 0.0, seconds, nanoseconds, fractions, edges, &read),
              tamsaerr_driverTimeout);
    // A time-out does not discard what was read: the two stamps are delivered and counted with the
    // error. This is an assertion because the checks below use both entries.
    ASSERT_EQ(read, 2u);
    EXPECT_EQ(seconds[0], 1700000001u);
    EXPECT_EQ(nanoseconds[0], 999999999u);
    EXPECT_EQ(seconds[1], 1700000002u);
    EXPECT_EQ(nanoseconds[1], 0u);
    EXPECT_EQ(fractions[0], 0);
    EXPECT_EQ(fractions[1], 0);
    EXPECT_EQ(edges[0], 1);

    // More edges than the driver keeps.
    ASSERT_EQ(terminals.edges("pfi1", 1700000003000000000u, 1000, 1001), 0);
    // The loss is reported although stamps are waiting, and the generous time-out of 1 s plays no
    // part in it.
    EXPECT_EQ(tamsa_ReadTriggerTimeStamp(vi, "PFI1", 1.0, seconds, nanoseconds, fractions, edges),
              tamsaerr_swBufferFull);
    ASSERT_EQ(tamsa_DisableTimeStampTrigger(vi, "PFI1"), VI_SUCCESS);
    EXPECT_EQ(board.query("timestamping", kPfi1), 0);
    EXPECT_EQ(tamsa_ReadTriggerTimeStamp(vi, "PFI1", 0.0, seconds, nanoseconds, fractions, edges),
              tamsaerr_rsrcNotReserved);
}

TEST_F(Pxi410Terminals, ASecondTimeStampingOfATerminalLeavesTheFirstAndItsStamps)
{
    const std::string pfi0 = terminalFile("pfi0");
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI0", 1), VI_SUCCESS);
    ASSERT_EQ(terminals.edges("pfi0", 1700000001000000000u, 1000, 10), 0);
    // The ten stamps are the evidence: had a refused enabling restarted the time stamping, they
    // would be gone or the edge changed.
    ASSERT_EQ(board.query("waiting", pfi0), 10);
    const ViSession other = open();
    ASSERT_NE(other, 0u);
    ViReal64 actualDuration = -1, frequency = -1, error = -1;
    // The terminal itself is what is reserved here, so another case, the full name, a second
    // session and a measurement all meet the same refusal.
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "pfi0", 2), kRsrcReserved);
    EXPECT_EQ(tamsa_EnableTimeStampTriggerWithDecimation(vi, "/Dev1/PFI0", 2, 5), kRsrcReserved);
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(other, "PFI0", 2), kRsrcReserved);
    EXPECT_EQ(tamsa_MeasureFrequency(other, "/Dev1/pfi0", 0.5, &actualDuration, &frequency, &error), kRsrcReserved);
    EXPECT_EQ(board.query("waiting", pfi0), 10);
    EXPECT_EQ(board.query("edge", pfi0), 1);
    // Ending goes by the session and the name as given, unlike the conflict check above. Another
    // spelling in the same session finds nothing to end, and neither does the same spelling in
    // another session.
    EXPECT_EQ(tamsa_DisableTimeStampTrigger(vi, "pfi0"), tamsaerr_rsrcNotReserved);
    EXPECT_EQ(tamsa_DisableTimeStampTrigger(other, "PFI0"), tamsaerr_rsrcNotReserved);

    ViUInt32 seconds[10] = {}, nanoseconds[10] = {};
    ViUInt16 fractions[10] = {};
    ViInt32 edges[10] = {};
    ViUInt32 read = 0;
    // All ten stamps are waiting already, so a time-out of 0 is enough for a full read.
    EXPECT_EQ(tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI0", 10, 0.0, seconds, nanoseconds, fractions, edges, &read),
              VI_SUCCESS);
    EXPECT_EQ(read, 10u);
    // Once the first use ends, the terminal is free for the other session.
    ASSERT_EQ(tamsa_DisableTimeStampTrigger(vi, "PFI0"), VI_SUCCESS);
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(other, "pfi0", 2), VI_SUCCESS);
    EXPECT_EQ(board.query("edge", pfi0), 2);
    // Closing the second session ends its own time stamping, while the first session stays open
    // for TearDown.
    EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
    EXPECT_EQ(board.query("timestamping", pfi0), 0);
}

TEST_F(Pxi410Terminals, TheBufferSizeOfAName)
{
    // The size is stored under the name before any use of it, and takes effect at the next
    // enabling.
    ASSERT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kTimestampBufferSize, 50), VI_SUCCESS);
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI1", 0), VI_SUCCESS);
    EXPECT_EQ(board.query("bufferSize", kPfi1), 50);
    // Not while the name's time stamping runs; another spelling has its own.
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kTimestampBufferSize, 60), kRsrcReserved);
    ASSERT_EQ(tamsa_DisableTimeStampTrigger(vi, "PFI1"), VI_SUCCESS);
    // The attribute belongs to the spelling, not to the terminal: "pfi1" is the same input but
    // starts with the default of 1000.
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "pfi1", 0), VI_SUCCESS);
    EXPECT_EQ(board.query("bufferSize", kPfi1), 1000);
    ViInt32 size = 0;
    // The value kept for "PFI1" outlives both its own time stamping and the use under the other
    // spelling.
    ASSERT_EQ(tamsa_GetAttributeViInt32(vi, "PFI1", kTimestampBufferSize, &size), VI_SUCCESS);
    EXPECT_EQ(size, 50);
}

TEST_F(Pxi410Terminals, ASignalIsReadInOneCallOf3000)
{
    // The default of 1000 is smaller than the 3000 stamps asked for, so the buffer is enlarged
    // first to keep the signal from overrunning it.
    ASSERT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kTimestampBufferSize, 4000), VI_SUCCESS);
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI1", 0), VI_SUCCESS);
    // 1 kHz without end.
    ASSERT_EQ(terminals.signal("pfi1", 1700000001000000000u, 1000000, 0), 0);
    std::vector<ViUInt32> seconds(3000), nanoseconds(3000);
    std::vector<ViUInt16> fractions(3000, 7);
    std::vector<ViInt32> edges(3000);
    ViUInt32 read = 0;
    // Reads are counted from here, so that only those of the one call below are compared.
    const long long reads = board.query("reads", kPfi1);
    ASSERT_EQ(tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI1", 3000, 5.0, seconds.data(), nanoseconds.data(),
                                                 fractions.data(), edges.data(), &read),
              VI_SUCCESS);
    EXPECT_EQ(read, 3000u);
    // In rounds of 1024, 1024 and 952.
    EXPECT_EQ(board.query("reads", kPfi1), reads + 3);
    for (ViUInt32 i = 0; i < read; ++i) {
        // Stamps must run on without a gap or a repeat where one round ends and the next begins.
        // Entry 1500, for example, lies 1.5 s after the first and must read 1700000002 s and
        // 500000000 ns.
        const uint64_t expected = 1700000001000000000u + uint64_t{i} * 1000000u;
        ASSERT_EQ(seconds[i], expected / 1000000000u) << i;
        ASSERT_EQ(nanoseconds[i], expected % 1000000000u) << i;
        ASSERT_EQ(fractions[i], 0) << i;
        ASSERT_EQ(edges[i], 1) << i;
    }
}

TEST_F(Pxi410Terminals, TheFrequencyOfAKilohertzSignal)
{
    ASSERT_EQ(terminals.signal("pfi1", 1700000001000000000u, 1000000, 0), 0);
    ViReal64 actualDuration = -1, frequency = -1, error = -1;
    // The signal has no end, so the measurement itself must stop once its stamps span 0.5 s.
    ASSERT_EQ(tamsa_MeasureFrequency(vi, "PFI1", 0.5, &actualDuration, &frequency, &error), VI_SUCCESS);
    EXPECT_EQ(actualDuration, 0.5);
    EXPECT_EQ(frequency, 1000.0);
    // The three results are compared exactly, without a tolerance, so even a change in the order
    // of the arithmetic can show up here.
    EXPECT_EQ(error, 2.0000000400000008e-05);
    // A measurement time-stamps the terminal for itself and must leave it as found: disabled, with
    // the edge selection back at 0.
    EXPECT_EQ(board.query("timestamping", kPfi1), 0);
    EXPECT_EQ(board.query("edge", kPfi1), 0);

    // Every tenth edge stamped, each standing for ten.
    ViReal64 decimated[3] = {-1, -1, -1};
    // At 1 kHz a decimation of 10 leaves a stamp every 10 ms, or 100 a second. Multiplied by ten,
    // they give the same 1000 Hz as above.
    ASSERT_EQ(tamsa_MeasureFrequencyEx(vi, "PFI1", 0.5, 10, &decimated[0], &decimated[1], &decimated[2]),
              VI_SUCCESS);
    EXPECT_EQ(board.query("decimation", kPfi1), 10);
    EXPECT_EQ(decimated[0], 0.5);
    EXPECT_EQ(decimated[1], 1000.0);
    EXPECT_EQ(decimated[2], 2.0000000400000008e-05);
    EXPECT_EQ(board.query("timestamping", kPfi1), 0);
    EXPECT_EQ(board.query("openNow", kPfi1), 0);
}

TEST_F(Pxi410Terminals, AMeasurementWithoutEdgesEndsItsTimeStamping)
{
    // The poll times out at once instead of after 5 s.
    ASSERT_EQ(board.inject("poll", 0, 0, 0, 1, kPfi1), 0);
    ViReal64 actualDuration = -1, frequency = -1, error = -1;
    EXPECT_EQ(tamsa_MeasureFrequencyEx(vi, "PFI1", 0.5, 1, &actualDuration, &frequency, &error),
              tamsaerr_driverTimeout);
    // The variables started at -1, so a failed measurement still sets its outputs.
    expectNoResults(actualDuration, frequency, error);
    EXPECT_EQ(board.query("timestamping", kPfi1), 0);
    EXPECT_EQ(board.query("openNow", kPfi1), 0);

    // On a name time-stamped already, the measurement fails at its enabling
    // and leaves the time stamping running.
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI1", 1), VI_SUCCESS);
    EXPECT_EQ(tamsa_MeasureFrequency(vi, "PFI1", 0.5, &actualDuration, &frequency, &error), kRsrcReserved);
    // The clean-up that ends a measurement's own time stamping must not run for a use it did not
    // start. The edge of 1 is still the one set by the enabling above.
    EXPECT_EQ(board.query("timestamping", kPfi1), 1);
    EXPECT_EQ(board.query("edge", kPfi1), 1);
}

// A duration the board's stamps cannot span would keep the measurement
// reading a running signal for ever.
TEST_F(Pxi410Terminals, AMeasurementLongerThanTheStampsCanSpanIsRefusedAtOnce)
{
    // A burst that would end a measurement that reads it after all.
    ASSERT_EQ(terminals.signal("pfi2", 1700000001000000000u, 1000000, 2000), 0);
    // Infinity and a finite value far out of range are both tried, since a check for infinity
    // alone would let 1e300 through.
    for (const double duration : {static_cast<double>(INFINITY), 1e300}) {
        ViReal64 actualDuration = -1, frequency = -1, error = -1;
        EXPECT_EQ(tamsa_MeasureFrequency(vi, "PFI2", duration, &actualDuration, &frequency, &error),
                  tamsaerr_invParameter)
            << duration;
        EXPECT_EQ(tamsa_MeasureFrequencyEx(vi, "PFI2", duration, 1, &actualDuration, &frequency, &error),
                  tamsaerr_invParameter)
            << duration;
        expectNoResults(actualDuration, frequency, error);
    }
    // Time stamping never started: the terminal was not even opened, and
    // a use of it starts as on a fresh board.
    EXPECT_EQ(board.query("opens", kPfi2), 0);
    EXPECT_EQ(board.query("reads", kPfi2), 0);
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI2", 1), VI_SUCCESS);
    EXPECT_EQ(board.query("timestamping", kPfi2), 1);
    EXPECT_EQ(tamsa_DisableTimeStampTrigger(vi, "PFI2"), VI_SUCCESS);
}

// Every function that names a terminal, with the name in the one place.
struct TerminalCall {
    // Used in failure messages and also as the key by which the test for another device picks its
    // calls, so renaming an entry means changing both places.
    const char* function;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    ViStatus (*call)(ViSession vi, const char* terminal);
};

// The other arguments are chosen so that the name is the fault to report. Some calls would fail on
// a good terminal too, such as an event at time 0 or a read without time stamping, so the table
// also shows that the name is judged before the time or the reservation. A further connect added
// here changes the number of calculated routes expected below.
const TerminalCall kTerminalCalls[] = {
    {"EnableTimeStampTrigger", [](ViSession vi, const char* t) { return tamsa_EnableTimeStampTrigger(vi, t, 0); }},
    {"EnableTimeStampTriggerWithDecimation",
     [](ViSession vi, const char* t) { return tamsa_EnableTimeStampTriggerWithDecimation(vi, t, 0, 2); }},
    {"CreateClock", [](ViSession vi, const char* t) { return tamsa_CreateClock(vi, t, 10, 10, 0, 0, 0, 0, 0, 0); }},
    {"CreateFutureTimeEvent", [](ViSession vi, const char* t) { return tamsa_CreateFutureTimeEvent(vi, t, 1, 0, 0, 0); }},
    {"MeasureFrequency",
     [](ViSession vi, const char* t) {
         ViReal64 duration = 0, frequency = 0, error = 0;
         return tamsa_MeasureFrequency(vi, t, 0.5, &duration, &frequency, &error);
     }},
    {"MeasureFrequencyEx",
     [](ViSession vi, const char* t) {
         ViReal64 duration = 0, frequency = 0, error = 0;
         return tamsa_MeasureFrequencyEx(vi, t, 0.5, 10, &duration, &frequency, &error);
     }},
    {"ReadTriggerTimeStamp",
     [](ViSession vi, const char* t) {
         ViUInt32 seconds = 0, nanoseconds = 0;
         ViUInt16 fraction = 0;
         ViInt32 edge = 0;
         return tamsa_ReadTriggerTimeStamp(vi, t, 0.0, &seconds, &nanoseconds, &fraction, &edge);
     }},
    {"ReadMultipleTriggerTimeStamp",
     [](ViSession vi, const char* t) {
         ViUInt32 seconds[2] = {}, nanoseconds[2] = {}, read = 0;
         ViUInt16 fractions[2] = {};
         ViInt32 edges[2] = {};
         return tamsa_ReadMultipleTriggerTimeStamp(vi, t, 2, 0.0, seconds, nanoseconds, fractions, edges, &read);
     }},
    {"DisableTimeStampTrigger", [](ViSession vi, const char* t) { return tamsa_DisableTimeStampTrigger(vi, t); }},
    {"ClearClock", [](ViSession vi, const char* t) { return tamsa_ClearClock(vi, t); }},
    {"ClearFutureTimeEvents", [](ViSession vi, const char* t) { return tamsa_ClearFutureTimeEvents(vi, t); }},
    {"AVAILABLE_TIMESTAMPS",
     [](ViSession vi, const char* t) {
         ViInt32 count = 0;
         return tamsa_GetAttributeViInt32(vi, t, 1150719, &count);
     }},
    {"TIMESTAMP_BUFFER_SIZE", [](ViSession vi, const char* t) { return tamsa_SetAttributeViInt32(vi, t, 1150718, 5); }},
    {"TIMESTAMP_BUFFER_SIZE read",
     [](ViSession vi, const char* t) {
         ViInt32 size = 0;
         return tamsa_GetAttributeViInt32(vi, t, 1150718, &size);
     }},
    {"SetTimeReferencePPS",
     [](ViSession vi, const char* t) { return tamsa_SetTimeReferencePPS(vi, t, VI_FALSE, 0, 0, 0); }},
    {"ConnectTrigTerminals from",
     [](ViSession vi, const char* t) { return tamsa_ConnectTrigTerminals(vi, t, "PXI_Trig0", nullptr, 0, 0); }},
    {"ConnectTrigTerminals to",
     [](ViSession vi, const char* t) { return tamsa_ConnectTrigTerminals(vi, "PFI0", t, nullptr, 0, 0); }},
    {"ConnectClkTerminals from",
     [](ViSession vi, const char* t) { return tamsa_ConnectClkTerminals(vi, t, "PXI_Trig0"); }},
    {"ConnectClkTerminals to",
     [](ViSession vi, const char* t) { return tamsa_ConnectClkTerminals(vi, "PXI_Clk10", t); }},
    {"DisconnectTrigTerminals from",
     [](ViSession vi, const char* t) { return tamsa_DisconnectTrigTerminals(vi, t, "PXI_Trig0"); }},
    {"DisconnectTrigTerminals to",
     [](ViSession vi, const char* t) { return tamsa_DisconnectTrigTerminals(vi, "PFI0", t); }},
    {"DisconnectClkTerminals from",
     [](ViSession vi, const char* t) { return tamsa_DisconnectClkTerminals(vi, t, "PXI_Trig0"); }},
    {"DisconnectClkTerminals to",
     [](ViSession vi, const char* t) { return tamsa_DisconnectClkTerminals(vi, "PFI0", t); }},
};

// However it is spelt, a terminal the board does not have is the caller's
// error, and nothing reaches the board or is left routed.
TEST_F(Pxi410Terminals, ATerminalTheBoardLacksIsInvalidWhereverItIsNamed)
{
    // Besides numbers past the end, the list has near misses that a lenient parser would take for
    // a real terminal: "PFI02" and "PFI2x" could both pass for PFI2. Lower case and the device
    // prefix must not change the answer either.
    const char* const lacking[] = {"PFI3",   "PFI99", "PXI_Trig8", "PXI_Star17", "PFI02",
                                   "PFI2x",  "PFI-1", "pfi3",      "/Dev1/PFI3", "/Dev1/PXI_Trig8"};
    for (const char* name : lacking) {
        for (const TerminalCall& c : kTerminalCalls) {
            EXPECT_EQ(c.call(vi, name), tamsaerr_terminalInvalid) << c.function << " with " << name;
        }
    }
    // Only the four connects asked the route manager, which refused.
    EXPECT_EQ(routeState.callsTo("calculateRoute"), 4 * std::size(lacking));
    EXPECT_EQ(routeState.count(kImmediateSession), 0u);
    EXPECT_EQ(routeState.count(kOrdinarySession), 0u);
    // Attributes created for a connect have to be released on the refused path as well.
    EXPECT_EQ(routeState.liveAttributes(), 0u);
    // The board's own terminals work as before.
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI2", 0), VI_SUCCESS);
    EXPECT_EQ(tamsa_DisableTimeStampTrigger(vi, "PFI2"), VI_SUCCESS);
}

// A terminal of another device is no terminal that this board could drive
// or time-stamp, and has no use here to end.
TEST_F(Pxi410Terminals, ATerminalOfAnotherDeviceKeepsItsStatus)
{
    // Calls that would begin a use report an unsupported feature, while those that read from a use
    // or end one find nothing reserved under the name.
    const struct {
        const char* function;
        ViStatus status;
    } expected[] = {
        {"EnableTimeStampTrigger", tamsaerr_featureNotSupported},
        {"EnableTimeStampTriggerWithDecimation", tamsaerr_featureNotSupported},
        {"CreateClock", tamsaerr_featureNotSupported},
        {"CreateFutureTimeEvent", tamsaerr_featureNotSupported},
        {"MeasureFrequency", tamsaerr_featureNotSupported},
        {"MeasureFrequencyEx", tamsaerr_featureNotSupported},
        {"ReadTriggerTimeStamp", tamsaerr_rsrcNotReserved},
        {"DisableTimeStampTrigger", tamsaerr_rsrcNotReserved},
        {"ClearClock", tamsaerr_rsrcNotReserved},
        {"ClearFutureTimeEvents", tamsaerr_rsrcNotReserved},
    };
    for (const auto& e : expected) {
        for (const TerminalCall& c : kTerminalCalls) {
            // Entries are matched by their text, so a function listed above must be spelt as in
            // the call table to be checked at all.
            if (std::string(c.function) == e.function) {
                EXPECT_EQ(c.call(vi, "/Dev2/PFI2"), e.status) << e.function;
            }
        }
    }
    // PFI2 exists on this board too. A driver that dropped the "/Dev2" prefix would have opened
    // the local terminal file, and this count would show it.
    EXPECT_EQ(board.query("opens", kPfi2), 0);
    EXPECT_EQ(routeState.count(kOrdinarySession), 0u);
}

TEST_F(Pxi410Terminals, CloseDisablesRunningTimeStamping)
{
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(vi, "PFI2", 0), VI_SUCCESS);
    EXPECT_EQ(board.query("openNow", kPfi2), 1);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    // TearDown closes any session that is not zero, so the handle is cleared once it has been
    // closed here.
    vi = 0;
    EXPECT_EQ(board.query("timestamping", kPfi2), 0);
    EXPECT_EQ(board.query("openNow", kPfi2), 0);
}

TEST_F(Pxi410Terminals, ResetStopsARunningClock)
{
    ASSERT_EQ(tamsa_CreateClock(vi, "PFI1", 10, 10, 0, 0, 0, 0, 0, 0), VI_SUCCESS);
    EXPECT_EQ(board.query("output", kPfi1), 1);
    ASSERT_EQ(tamsa_reset(vi), VI_SUCCESS);
    const Commands commands = terminals.commands("pfi1");
    // The log holds the clock's own command and the same two that ClearClock writes. The size is
    // asserted first because the entries are then read by index.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1], command(4, 0));
    EXPECT_EQ(commands[2], command(0, 0, 0));
    EXPECT_EQ(board.query("output", kPfi1), 0);
    // 0 means that no session holds the terminal, so the reset released the route as well as
    // stopping the output.
    EXPECT_EQ(routeState.heldBy("/Dev1/PFI1"), 0u);
    // The session survives the reset but its record of the clock does not, so clearing it
    // afterwards finds nothing.
    EXPECT_EQ(tamsa_ClearClock(vi, "PFI1"), tamsaerr_rsrcNotReserved);
}

TEST_F(Pxi410Terminals, TriggerRoutesCarryTheirAttributes)
{
    // The route manager has to know the second device before a route can start or end on it.
    routeState.addDevice("Dev2", "410");
    // The clock name is accepted in lower case, and an inversion value of 5 counts as true. This
    // asynchronous choice adds no modifier to the route, unlike the full-speed clock in the next
    // connect.
    ASSERT_EQ(tamsa_ConnectTrigTerminals(vi, "PXI_Trig0", "PFI1", "syncclkasync", 5, 0), VI_SUCCESS);
    EXPECT_EQ(routeState.immediateAttributes("/Dev1/PXI_Trig0", "/Dev1/PFI1"),
              "lifetime=1; constraints{inversionNeeded=true}");
    ASSERT_EQ(tamsa_ConnectTrigTerminals(vi, "/Dev2/PFI0", "PFI2", "SyncClkFullSpeed", 0, 0), VI_SUCCESS);
    EXPECT_EQ(routeState.immediateAttributes("/Dev2/PFI0", "/Dev1/PFI2"),
              "lifetime=1; constraints{inversionNeeded=false}; "
              "destinationRequiredModifiers{ZOVa410(V)/SyncClk=SyncClkFullSpeed}");
    // A clock route has one end on this board and the other on Dev2, and it carries no
    // constraints, only the lifetime.
    ASSERT_EQ(tamsa_ConnectClkTerminals(vi, "PXI_Clk10", "/Dev2/PXI_Clk10_In"), VI_SUCCESS);
    EXPECT_EQ(routeState.immediateAttributes("/Dev1/PXI_Clk10", "/Dev2/PXI_Clk10_In"), "lifetime=1");

    // The first row has neither end on this board, and the second names one terminal twice in
    // different spellings. The last row depends on the route from PXI_Trig0 made above, which
    // still holds PFI1; the earlier rows that end at PFI1 fail on their own arguments before that
    // matters.
    const struct {
        const char* src;
        const char* dest;
        const char* syncClock;
        ViInt32 updateEdge;
        ViStatus status;
    } refused[] = {
        {"/Dev2/PFI0", "/Dev3/PFI1", nullptr, 0, tamsaerr_invParameter},
        {"PFI0", "/Dev1/PFI0", nullptr, 0, tamsaerr_invParameter},
        {"PFI0", "PFI1", "PXI_Clk10", 0, tamsaerr_syncClkInvalid},
        {"PXI_Clk10", "PFI1", "SyncClkFullSpeed", 0, tamsaerr_srcTerminalInvalid},
        {"PFI0", "PXI_Trig1", "SyncClkFullSpeed", 1, tamsaerr_featureNotSupported},
        {"/Dev2/PFI0", "PXI_Star3", "SyncClkFullSpeed", 0, tamsaerr_srcTerminalInvalid},
        {nullptr, "PFI1", nullptr, 0, tamsaerr_terminalInvalid},
        // The route manager's own refusal, translated.
        {"PFI0", "PFI1", nullptr, 0, tamsaerr_destTerminalInUse},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, c.src, c.dest, c.syncClock, 0, c.updateEdge), c.status)
            << (c.src ? c.src : "NULL") << " -> " << c.dest;
    }
    EXPECT_EQ(routeState.liveAttributes(), 0u);
    // The three routes are those connected at the start, so none of the refused rows left one
    // behind.
    EXPECT_EQ(routeState.count(kImmediateSession), 3u);
}

TEST_F(Pxi410Terminals, DisconnectsRemoveOneRouteOrEveryRouteOfAWildcard)
{
    // Five trigger routes and the clock route below make six. Each disconnect then has a neighbour
    // that must survive it, and the last one standing is PFI1 to PXI_Trig6.
    const char* const connections[][2] = {{"PFI0", "PXI_Trig2"}, {"PFI0", "PXI_Trig3"}, {"PFI2", "PXI_Trig4"},
                                          {"PFI1", "PXI_Trig5"}, {"PFI1", "PXI_Trig6"}};
    for (const auto& c : connections) {
        ASSERT_EQ(tamsa_ConnectTrigTerminals(vi, c[0], c[1], nullptr, 0, 0), VI_SUCCESS) << c[1];
    }
    ASSERT_EQ(tamsa_ConnectClkTerminals(vi, "PXI_Clk10", "PXI_Clk10_In"), VI_SUCCESS);

    // The wildcard as destination takes both routes from PFI0 and leaves those of the other
    // sources, so four remain.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI0", "AllConnected"), VI_SUCCESS);
    EXPECT_FALSE(routeState.hasImmediate("/Dev1/PFI0", "/Dev1/PXI_Trig2"));
    EXPECT_FALSE(routeState.hasImmediate("/Dev1/PFI0", "/Dev1/PXI_Trig3"));
    EXPECT_TRUE(routeState.hasImmediate("/Dev1/PFI2", "/Dev1/PXI_Trig4"));
    // Here the wildcard is the source, written in lower case, and the given destination limits the
    // removal to one route.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "allconnected", "PXI_Trig4"), VI_SUCCESS);
    EXPECT_FALSE(routeState.hasImmediate("/Dev1/PFI2", "/Dev1/PXI_Trig4"));
    // With two plain names just the matching route goes; the other one from PFI1 stays.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI1", "/Dev1/PXI_Trig5"), VI_SUCCESS);
    EXPECT_FALSE(routeState.hasImmediate("/Dev1/PFI1", "/Dev1/PXI_Trig5"));
    // The bare PXI_Clk10 destination is the clock input.
    EXPECT_EQ(tamsa_DisconnectClkTerminals(vi, "PXI_Clk10", "pxi_clk10"), VI_SUCCESS);
    EXPECT_FALSE(routeState.hasImmediate("/Dev1/PXI_Clk10", "/Dev1/PXI_Clk10_In"));
    EXPECT_EQ(routeState.count(kImmediateSession), 1u);
    // A null name is an error and not a wildcard, so the remaining route is still there for the
    // next step.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI1", nullptr), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_DisconnectClkTerminals(vi, nullptr, "PFI1"), tamsaerr_terminalInvalid);
    // Wildcards at both ends remove whatever trigger route is left, here the single one to
    // PXI_Trig6.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "ALLCONNECTED", "AllConnected"), VI_SUCCESS);
    EXPECT_EQ(routeState.count(kImmediateSession), 0u);
}

}  // namespace
