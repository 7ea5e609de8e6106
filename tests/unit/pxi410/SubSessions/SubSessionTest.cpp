// The 410 session's sub-session operations over gmock terminals and the
// route-library stand-in: the checks of every operation, the steps of
// making a clock, events and time stamping in their order, what a failure
// at each step leaves, the byte-exact map keys, "AllConnected" ends, one
// time-stamping use per terminal across names and sessions, and reading
// stamps in rounds under one time-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxi410/ClockSession.h"
#include "pxi410/FutureTimeEventSession.h"
#include "pxi410/TimeStampTriggerSession.h"
#include "unit/pxi410/SubSessions/SubSessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::_;

constexpr int32_t kRouteFailure = -89137;
// Equals 18446744073709551615, the stop time that reaches the terminal for a clock whose stop is
// given as 0.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// NaN compares false with every number, so a check written as "less than 0" would let it through;
// it therefore gets a case of its own beside the negative time-out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string num(uint64_t value) { return std::to_string(value); }

class SubSessionOperations : public SubSessionTest {
protected:
    // Reads through the fixture's first session only. A test that declares a local variable called
    // read hides this method and has to call it as this->read.
    void read(const char* name, ViUInt32 count, double timeout, Stamps& out)
    {
        out.readFrom(*session, name, count, timeout);
    }
    // The steps shared by a clock and a first future time event, up to but not including the
    // write, which the caller appends. The route number is fixed to kFirstRoute, so the list fits
    // only the first output a session routes; later outputs are checked by their last event
    // instead.
    Events outputStarted(const std::string& tag, const std::string& full)
    {
        return {floatRoute(full), routeCall("reserveRoute", kFirstRoute), "open " + tag,
                tag + " enableFutureTimeEvent", routeCall("programRoute", kFirstRoute)};
    }
};

// Two operations are expected to fail under another operation's name: enableTimeStampTrigger
// reports enableTimeStampTriggerWithDecimation, and readTriggerTimeStamp reports
// readMultipleTriggerTimeStamp. Renaming or splitting either one changes what callers see in the
// failure.
TEST_F(SubSessionOperations, EveryOperationRefusesANullTerminal)
{
    Stamps out(1);
    const struct {
        const char* func;
        std::function<void()> call;
    } cases[] = {
        {"createClock", [&] { session->createClock(nullptr, 10, 10, 0, 0, 0, 0, 0, 0); }},
        {"clearClock", [&] { session->clearClock(nullptr); }},
        {"createFutureTimeEvent", [&] { session->createFutureTimeEvent(nullptr, 1, 0, 0, 0); }},
        {"clearFutureTimeEvents", [&] { session->clearFutureTimeEvents(nullptr); }},
        {"enableTimeStampTriggerWithDecimation", [&] { session->enableTimeStampTrigger(nullptr, 0); }},
        {"enableTimeStampTriggerWithDecimation",
         [&] { session->enableTimeStampTriggerWithDecimation(nullptr, 0, 1); }},
        {"disableTimeStampTrigger", [&] { session->disableTimeStampTrigger(nullptr); }},
        {"readMultipleTriggerTimeStamp",
         [&] {
             // The output pointers are all valid here, so the null name is the one thing that can
             // be refused.
             session->readTriggerTimeStamp(nullptr, 1.0, out.seconds.data(), out.nanoseconds.data(),
                                           out.fractions.data(), out.edges.data());
         }},
        {"readMultipleTriggerTimeStamp", [&] { read(nullptr, 1, 1.0, out); }},
    };
    for (const auto& c : cases) {
        expectFixedFailure(catchFailure(c.call), kTerminalInvalid, c.func);
    }
    // One check after the loop is enough: a route call, an opened terminal or a terminal operation
    // from any of the cases would still be on the timeline.
    EXPECT_TRUE(timeline.take().empty());
}

// The limits apply to the sum of both counts. 10 + 9 = 19 is too short and 10 + 10 = 20 passes.
// 4294967295 + 1 would wrap to 0 in 32 bits and look too short, so expecting kPeriodTooLarge
// proves the sum is formed in a wider type. A high count of 0 is accepted as long as the sum is in
// range.
TEST_F(SubSessionOperations, AClockPeriodSpansTwentyTicksToTheLargest32BitCount)
{
    const struct {
        const char* terminal;
        uint32_t high;
        uint32_t low;
        uint32_t status;
    } cases[] = {
        {"PFI0", 10, 9, kPeriodTooShort},
        {"PFI0", 10, 10, 0},
        {"PFI1", 4294967295u, 1, kPeriodTooLarge},
        {"PFI1", 0, 4294967295u, 0},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.high) + "+" + std::to_string(c.low);
        // Drops the events of the previous case, so that an empty timeline below means this case
        // touched nothing.
        timeline.take();
        const Failure failure = catchFailure([&] { createClock(c.terminal, c.high, c.low); });
        if (c.status != 0) {
            expectFixedFailure(failure, c.status, "createClock");
            EXPECT_TRUE(timeline.take().empty()) << label;
            continue;
        }
        EXPECT_FALSE(failure.raised) << label << ": " << failure.json;
        const Events events = timeline.take();
        ASSERT_FALSE(events.empty()) << label;
        // The write is the last step of making a clock. Only its tail is compared, for instance ",
        // 0, 4294967295)", which shows that the counts arrive unchanged and in the order high,
        // low.
        EXPECT_THAT(events.back(), testing::EndsWith(", " + std::to_string(c.high) + ", " + std::to_string(c.low) +
                                                    ")"))
            << label;
    }
    // The two accepted periods use different names because a second clock under a registered name
    // is refused. The count also shows that the refused periods left no entry.
    EXPECT_EQ(session->clockSessions.size(), 2u);
}

TEST_F(SubSessionOperations, AClockIsRoutedReservedStartedProgrammedWrittenThenRegistered)
{
    // Start at 1 s and 5 ns; a stop of 0 means never.
    session->createClock("PFI1", 10, 12, 1, 5, 3, 0, 0, 9);
    // The arguments 3 and 9, which follow the nanoseconds of start and stop, leave no trace in the
    // write: the start stays 1000000005, and the stop still counts as 0 and becomes kNever.
    Events expected = outputStarted("pfi1", "/Dev1/PFI1");
    expected.push_back("pfi1 createClock(1000000005, " + num(kNever) + ", 10, 12)");
    EXPECT_EQ(timeline.take(), expected);
    ASSERT_EQ(session->clockSessions.count("PFI1"), 1u);
    const auto& clock = session->clockSessions.at("PFI1");
    EXPECT_TRUE(clock->active);
    ASSERT_EQ(clock->routes.size(), 1u);
    EXPECT_EQ(meroStandIn::routeState(normal, kFirstRoute), 3);
    EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI1"), normal);

    // Nanoseconds beyond a second carry into the seconds.
    session->createClock("PFI2", 10, 10, 0, 0, 0, 3, 1500000000u, 0);
    // The stop is 3 * 1000000000 + 1500000000 = 4500000000 ns. A start of 0 is passed on as 0,
    // unlike a stop of 0. Only the last event is compared because this second output has a route
    // number other than kFirstRoute.
    EXPECT_EQ(timeline.take().back(), "pfi2 createClock(0, 4500000000, 10, 10)");

    session->clearClock("PFI1");
    // Ending runs in a fixed order: the clock is cleared, an event of level 0 at time 0 is
    // written, and the output is disabled while its route still exists. Only then is the route
    // destroyed and the terminal released.
    EXPECT_EQ(timeline.take(), (Events{"pfi1 clearClock", "pfi1 createFutureTimeEvent(0, 0)",
                                       "pfi1 disableFutureTimeEvent", routeCall("destroyRoute", kFirstRoute),
                                       "pfi1 released"}));
    EXPECT_EQ(session->clockSessions.count("PFI1"), 0u);
    EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev1/PFI1"), 0u);
}

TEST_F(SubSessionOperations, AFirstEventMakesTheOutputAndLaterOnesAreOnlyWritten)
{
    // Levels 0 and 1 are the accepted ones, so 2 and -1 are the nearest values outside. They are
    // refused before any output is made, as the empty timeline below confirms.
    for (const ViInt32 level : {2, -1}) {
        expectFixedFailure(catchFailure([&] { session->createFutureTimeEvent("PFI1", level, 5, 0, 0); }),
                           kInvParameter, "createFutureTimeEvent");
    }
    expectFixedFailure(catchFailure([&] { session->createFutureTimeEvent("/Dev2/PFI1", 1, 5, 0, 0); }),
                       kFeatureNotSupported, "createFutureTimeEvent");
    EXPECT_TRUE(timeline.take().empty());

    session->createFutureTimeEvent("PFI1", 1, 5, 7, 0);
    Events expected = outputStarted("pfi1", "/Dev1/PFI1");
    expected.push_back("pfi1 createFutureTimeEvent(5000000007, 1)");
    EXPECT_EQ(timeline.take(), expected);
    session->createFutureTimeEvent("PFI1", 0, 6, 0, 0);
    // A single event proves that the registered output is reused: no route call, no opening and no
    // second enabling precede the write.
    EXPECT_EQ(timeline.take(), (Events{"pfi1 createFutureTimeEvent(6000000000, 0)"}));

    // A registered name is not checked again: an entry under another
    // board's name (as no operation makes it) is written to.
    auto foreign = std::make_shared<tamsa::pxi410::FutureTimeEventSession>();
    foreign->terminal = std::make_shared<FakeTerminal>(&timeline, "foreign");
    session->futureTimeEventSessions["/Dev2/PFI1"] = foreign;
    foreign.reset();
    // The same name was refused above with kFeatureNotSupported while it had no entry. That it now
    // works shows the map is searched before the name is checked.
    session->createFutureTimeEvent("/Dev2/PFI1", 1, 7, 0, 0);
    EXPECT_EQ(timeline.take(), (Events{"foreign createFutureTimeEvent(7000000000, 1)"}));
}

TEST_F(SubSessionOperations, ASecondClockOrTimeStampingUnderARegisteredNameIsRefusedUntouched)
{
    createClock("PFI1");
    session->enableTimeStampTrigger("PFI2", 1);
    // These are copies of the shared pointers, not references into the map. They keep the original
    // uses alive, so the comparisons below would notice if a refused call had quietly put a new
    // object under the same name.
    const auto clock = session->clockSessions.at("PFI1");
    const auto stamping = session->timeStampTriggerSessions.at("PFI2");
    timeline.take();

    expectFixedFailure(catchFailure([&] { createClock("PFI1", 20, 20); }), kRsrcReserved, "createClock");
    expectFixedFailure(catchFailure([&] { session->enableTimeStampTrigger("PFI2", 0); }), kRsrcReserved,
                       "enableTimeStampTriggerWithDecimation");
    expectFixedFailure(catchFailure([&] { session->enableTimeStampTriggerWithDecimation("PFI2", 0, 4); }),
                       kRsrcReserved, "enableTimeStampTriggerWithDecimation");
    // No route, no terminal touched; the registered uses run on.
    EXPECT_TRUE(timeline.take().empty());
    EXPECT_EQ(session->clockSessions.at("PFI1"), clock);
    EXPECT_TRUE(clock->active);
    EXPECT_EQ(meroStandIn::routeState(normal, kFirstRoute), 3);
    EXPECT_EQ(session->timeStampTriggerSessions.at("PFI2"), stamping);
    EXPECT_TRUE(stamping->active);
}

TEST_F(SubSessionOperations, MapKeysAreTheNamesByteForByte)
{
    session->createFutureTimeEvent("PFI1", 1, 5, 0, 0);
    createClock("PFI2");
    session->enableTimeStampTrigger("PFI0", 0);
    timeline.take();
    const struct {
        const char* func;
        std::function<void(const char*)> end;
    } ends[] = {
        {"clearFutureTimeEvents", [&](const char* n) { session->clearFutureTimeEvents(n); }},
        {"clearClock", [&](const char* n) { session->clearClock(n); }},
        {"disableTimeStampTrigger", [&](const char* n) { session->disableTimeStampTrigger(n); }},
    };
    for (const auto& e : ends) {
        // Every ending is tried with six spellings, which covers both a difference in case and a
        // full path in place of the short name. None equals a registered key, although each
        // spelling denotes a terminal that is in use.
        for (const char* other : {"pfi1", "/Dev1/PFI1", "pfi2", "/Dev1/PFI2", "pfi0", "/Dev1/PFI0"}) {
            expectFixedFailure(catchFailure([&] { e.end(other); }), kRsrcNotReserved, e.func);
        }
    }
    EXPECT_TRUE(timeline.take().empty());
    Stamps out(1);
    expectFixedFailure(catchFailure([&] { read("pfi0", 1, 0.0, out); }), kRsrcNotReserved,
                       "readMultipleTriggerTimeStamp");
    // A lookup that misses must not insert: subscripting a standard map with an unknown name would
    // add an empty entry, and these sizes would grow.
    EXPECT_EQ(session->futureTimeEventSessions.size(), 1u);
    EXPECT_EQ(session->clockSessions.size(), 1u);
    EXPECT_EQ(session->timeStampTriggerSessions.size(), 1u);
}

TEST_F(SubSessionOperations, AllConnectedEndsEveryUseOfOneKind)
{
    // On an empty map, in any case, nothing happens; a name fails.
    for (const char* all : {"allconnected", "AllConnected", "ALLCONNECTED"}) {
        // The word is matched without regard to case, unlike terminal names, which are compared
        // byte for byte. With nothing registered it succeeds, while a single name without an entry
        // fails with kRsrcNotReserved.
        EXPECT_NO_THROW(session->clearClock(all));
    }
    expectFixedFailure(catchFailure([&] { session->clearClock("PFI1"); }), kRsrcNotReserved, "clearClock");
    EXPECT_TRUE(timeline.take().empty());

    createClock("PFI1");
    createClock("/Dev1/PFI2");
    session->enableTimeStampTrigger("PFI0", 2);
    timeline.take();
    session->clearClock("ALLCONNECTED");
    EXPECT_TRUE(session->clockSessions.empty());
    const Events events = timeline.take();
    for (const char* tag : {"pfi1", "pfi2"}) {
        // A superset is asked for because the order in which the two clocks end is not part of the
        // contract, and the route calls in between are of no interest here.
        EXPECT_THAT(events, testing::IsSupersetOf({std::string(tag) + " clearClock",
                                                   std::string(tag) + " disableFutureTimeEvent",
                                                   std::string(tag) + " released"}));
    }
    // AllConnected reaches only the map of the operation it is given to, so the time stamping on
    // PFI0 survives the clearing of all clocks.
    EXPECT_EQ(session->timeStampTriggerSessions.size(), 1u);
}

TEST_F(SubSessionOperations, AllConnectedEndsEachUseAsItsNameWouldAndReportsTheFirstFailure)
{
    const struct {
        const char* kind;
        std::function<void(const char*)> start;
        std::function<void(const char*)> end;
        const char* func;     // of the ending operation
        const char* disable;  // the stop's last step, which turns the output or input off
        std::function<size_t()> entries;
    } kinds[] = {
        {"clocks", [&](const char* n) { createClock(n); }, [&](const char* n) { session->clearClock(n); },
         "clearClock", "disableFutureTimeEvent", [&] { return session->clockSessions.size(); }},
        {"future time events", [&](const char* n) { session->createFutureTimeEvent(n, 1, 5, 0, 0); },
         [&](const char* n) { session->clearFutureTimeEvents(n); }, "clearFutureTimeEvents",
         "disableFutureTimeEvent", [&] { return session->futureTimeEventSessions.size(); }},
        {"time stamping", [&](const char* n) { session->enableTimeStampTrigger(n, 0); },
         [&](const char* n) { session->disableTimeStampTrigger(n); }, "disableTimeStampTrigger",
         "disableTriggerTimestamp", [&] { return session->timeStampTriggerSessions.size(); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        for (const char* name : {"PFI0", "PFI1", "PFI2"}) {
            kind.start(name);
        }
        // Two of the three uses fail, so the test shows both that the sweep goes on after a
        // failure and which failure is kept. Each kind opens new terminals, so a failure set for
        // one kind does not carry over to the next.
        terminal("pfi1").fail(kind.disable);
        terminal("pfi2").fail(kind.disable);
        timeline.take();
        const Failure failure = catchFailure([&] { kind.end("AllConnected"); });
        ASSERT_TRUE(failure.raised);
        EXPECT_EQ(failure.code, kTerminalFailure);
        EXPECT_EQ(failure.text("tamsa_debug.func"), kind.disable);
        EXPECT_EQ(kind.entries(), 0u);
        const Events events = timeline.take();
        // The first use to fail is the one reported.
        const auto firstFailed = std::find_if(events.begin(), events.end(), [](const std::string& e) {
            return e.ends_with(" failed");
        });
        ASSERT_NE(firstFailed, events.end());
        // The tag is the text before the first space, "pfi1" in "pfi1 disableFutureTimeEvent
        // failed". It is taken from the timeline instead of being written down, so the test does
        // not depend on the order in which the map is walked.
        EXPECT_EQ(failure.text("tamsa_debug.terminal"), firstFailed->substr(0, firstFailed->find(' ')));
        // Each failing use was tried once by its stop and once more as it went.
        for (const std::string tag : {"pfi1", "pfi2"}) {
            EXPECT_EQ(std::count(events.begin(), events.end(), tag + " " + kind.disable + " failed"), 2) << tag;
            EXPECT_EQ(std::count(events.begin(), events.end(), tag + " released"), 1) << tag;
        }
        // The healthy use is switched off exactly once: after a stop that succeeds, its
        // destruction must not repeat the step.
        EXPECT_EQ(std::count(events.begin(), events.end(), std::string("pfi0 ") + kind.disable), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "pfi0 released"), 1);
        for (const char* name : {"PFI0", "PFI1", "PFI2"}) {
            expectFixedFailure(catchFailure([&] { kind.end(name); }), kRsrcNotReserved, kind.func);
        }
    }
    // Covers all three kinds together: even an output whose disabling failed twice has given its
    // route back.
    EXPECT_EQ(meroStandIn::routeCount(normal), 0u);
}

TEST_F(SubSessionOperations, TimeStampingTakesTheBufferSizeOfItsNameAndNoRoute)
{
    for (const ViInt32 edge : {3, -1}) {
        expectFixedFailure(catchFailure([&] { session->enableTimeStampTrigger("PFI1", edge); }), kInvParameter,
                           "enableTimeStampTriggerWithDecimation");
    }
    expectFixedFailure(catchFailure([&] { session->enableTimeStampTrigger("/Dev2/PFI1", 0); }),
                       kFeatureNotSupported, "enableTimeStampTriggerWithDecimation");
    EXPECT_TRUE(timeline.take().empty());

    // The size has to be stored before the enabling, which passes it to the driver as the last
    // argument. A name without an entry gets 1000, as PFI2 shows below.
    session->timeStampBufferSizes["PFI1"] = 50;
    // Without an explicit decimation the driver receives 1, the middle argument in the events
    // below.
    session->enableTimeStampTrigger("PFI1", 1);
    // The decimation goes to the driver unchecked.
    session->enableTimeStampTriggerWithDecimation("PFI2", 2, 0);
    EXPECT_EQ(timeline.take(), (Events{"open pfi1", "pfi1 enableTriggerTimestamp(1, 1, 50)", "open pfi2",
                                       "pfi2 enableTriggerTimestamp(2, 0, 1000)"}));
    EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), 0u);
    for (const char* name : {"PFI1", "PFI2"}) {
        ASSERT_EQ(session->timeStampTriggerSessions.count(name), 1u) << name;
        EXPECT_TRUE(session->timeStampTriggerSessions.at(name)->routes.empty());
    }

    session->disableTimeStampTrigger("PFI1");
    EXPECT_EQ(timeline.take(), (Events{"pfi1 disableTriggerTimestamp", "pfi1 released"}));
    // Another spelling of the terminal has a size of its own.
    session->enableTimeStampTrigger("pfi1", 1);
    EXPECT_EQ(timeline.take(), (Events{"open pfi1", "pfi1 enableTriggerTimestamp(1, 1, 1000)"}));
}

TEST_F(SubSessionOperations, TimeStampingOfATerminalIsOneUseWhateverItsNameOrSession)
{
    // Declared before the second session so that it is destroyed after it; the session uses the
    // factory in these parts.
    SessionParts secondParts;
    const auto second = makeSecondSession(secondParts);
    session->enableTimeStampTrigger("PFI0", 1);
    const auto first = session->timeStampTriggerSessions.at("PFI0");
    timeline.take();
    // The outputs start at -1 so that a write can be seen. The refused measurement is still
    // expected to set the frequency to 0.0 before it fails.
    ViReal64 span = -1, frequency = -1, error = -1;
    const struct {
        const char* label;
        std::function<void()> enable;
    } others[] = {
        {"pfi0", [&] { session->enableTimeStampTrigger("pfi0", 2); }},
        {"/Dev1/PFI0 with decimation", [&] { session->enableTimeStampTriggerWithDecimation("/Dev1/PFI0", 0, 4); }},
        {"PFI0 in a second session", [&] { second->enableTimeStampTrigger("PFI0", 1); }},
        {"/Dev1/pfi0 in a second session",
         [&] { second->enableTimeStampTriggerWithDecimation("/Dev1/pfi0", 2, 1); }},
        {"a measurement on pfi0", [&] { session->measureFrequencyEx("pfi0", 0.0, 1, &span, &frequency, &error); }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.label);
        // The measurement reports the enabling operation as well, because it time-stamps the
        // terminal itself and is refused at the same claim. Neither the case of the name, nor the
        // /Dev1/ prefix, nor the session makes it a different terminal.
        expectFixedFailure(catchFailure(other.enable), kRsrcReserved, "enableTimeStampTriggerWithDecimation");
        // Refused before the terminal is touched.
        EXPECT_TRUE(timeline.take().empty());
    }
    EXPECT_EQ(frequency, 0.0);
    EXPECT_EQ(session->timeStampTriggerSessions.size(), 1u);
    EXPECT_EQ(session->timeStampTriggerSessions.at("PFI0"), first);
    EXPECT_TRUE(first->active);
    EXPECT_TRUE(second->timeStampTriggerSessions.empty());
    // The other terminals stay free.
    second->enableTimeStampTrigger("PFI1", 0);
    EXPECT_EQ(timeline.take(), (Events{"open pfi1", "pfi1 enableTriggerTimestamp(0, 1, 1000)"}));
}

TEST_F(SubSessionOperations, TheTerminalIsFreeAgainOnceItsTimeStampingEnds)
{
    SessionParts secondParts;
    // Not const, because the case of the session's close replaces it. The lambdas and the loop
    // below go through this variable and so reach whichever session is current.
    auto second = makeSecondSession(secondParts);
    ViReal64 span = -1, frequency = -1, error = -1;
    const struct {
        const char* label;
        std::function<void()> startAndEnd;
    } ends[] = {
        {"disabled by its name",
         [&] {
             session->enableTimeStampTrigger("PFI0", 1);
             session->disableTimeStampTrigger("PFI0");
         }},
        {"disabled with AllConnected",
         [&] {
             session->enableTimeStampTrigger("PFI0", 1);
             session->disableTimeStampTrigger("allconnected");
         }},
        {"a disabling that fails",
         [&] {
             session->enableTimeStampTrigger("PFI0", 1);
             terminal("pfi0").fail("disableTriggerTimestamp");
             EXPECT_TRUE(catchFailure([&] { session->disableTimeStampTrigger("PFI0"); }).raised);
         }},
        {"an enabling that fails",
         [&] {
             // Only the first opening yields the failing terminal. DoDefault returns later
             // openings to the recording factory; without it, the enablings after this case would
             // exceed the expectation and fail the test.
             EXPECT_CALL(*parts.factory, create(_))
                 .WillOnce(testing::Invoke([this](const std::string&) {
                     auto made = std::make_unique<FakeTerminal>(&timeline, "pfi0");
                     // Has to be set before the terminal is handed over, since opening and
                     // enabling happen within the same call of the session.
                     made->fail("enableTriggerTimestamp");
                     return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
                 }))
                 .WillRepeatedly(testing::DoDefault());
             EXPECT_TRUE(catchFailure([&] { session->enableTimeStampTrigger("PFI0", 1); }).raised);
         }},
        {"a measurement", [&] { session->measureFrequency("PFI0", 0.0, &span, &frequency, &error); }},
        {"reset",
         [&] {
             session->enableTimeStampTrigger("PFI0", 1);
             session->reset();
         }},
        {"the session's close",
         [&] {
             second->enableTimeStampTrigger("PFI0", 1);
             // The right side is evaluated first, so the replacement session already exists when
             // the assignment destroys the old one. The old session's running time stamping ends
             // in that destruction and has to free the terminal there.
             second = makeSecondSession(secondParts);
         }},
        // Last: the event keeps the failing terminal to the end.
        {"a disabling that fails twice while an event keeps the terminal",
         [&] {
             session->createFutureTimeEvent("PFI0", 1, 5, 0, 0);
             session->enableTimeStampTrigger("PFI0", 1);
             terminal("pfi0").fail("disableTriggerTimestamp");
             timeline.take();
             // No "released" follows in the events below: the future time event holds the same
             // terminal object, so the terminal outlives the failed use. The claim on the terminal
             // therefore cannot be tied to the terminal object's lifetime.
             EXPECT_TRUE(catchFailure([&] { session->disableTimeStampTrigger("PFI0"); }).raised);
             // The stop and the retry of the sub-session's destruction.
             EXPECT_EQ(timeline.take(), (Events{"pfi0 disableTriggerTimestamp failed",
                                                "pfi0 disableTriggerTimestamp failed"}));
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.label);
        end.startAndEnd();
        // Both sessions take their turn under a spelling that no case used, so the claim must be
        // gone for the whole board and not just for the name or session that held it.
        for (ProbeSession* user : {session.get(), second.get()}) {
            const Failure failure = catchFailure([&] { user->enableTimeStampTrigger("/Dev1/pfi0", 0); });
            EXPECT_FALSE(failure.raised) << failure.json;
            // The outcome is ignored on purpose. After the last case the first session's terminal
            // still fails its disabling, yet the claim must be given up all the same or the second
            // session's enabling would be refused.
            catchFailure([&] { user->disableTimeStampTrigger("/Dev1/pfi0"); });
        }
    }
}

// However a use ends, its reads see the end before its time stamping goes
// off and before another use may claim the terminal: from then on the
// terminal's records may be the next use's. Guards an end of the use that
// comes after the claim is given up.
TEST_F(SubSessionOperations, AUseHasEndedForItsReadsWhenItsTimeStampingGoesOff)
{
    SessionParts secondParts;
    auto second = makeSecondSession(secondParts);
    // Replaces the default action set in SetUp, since gmock uses the newest ON_CALL that matches.
    // Both factories must hand out this type, because terminal<UseAwareTerminal> casts without a
    // check.
    handOutRecordingTerminals<UseAwareTerminal>(*parts.factory);
    handOutRecordingTerminals<UseAwareTerminal>(*secondParts.factory);
    const struct {
        const char* label;
        std::function<void(ProbeSession&)> end;
    } ends[] = {
        {"disabled by its name", [](ProbeSession& s) { s.disableTimeStampTrigger("PFI1"); }},
        {"disabled with AllConnected", [](ProbeSession& s) { s.disableTimeStampTrigger("AllConnected"); }},
        {"reset", [](ProbeSession& s) { s.reset(); }},
        // Last: the closed session reads no more.
        {"the session's close", [](ProbeSession& s) { s.handleClosed(); }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.label);
        session->enableTimeStampTrigger("PFI1", 0);
        // Fetched anew in each round, after the enabling: the tag "pfi1" maps to the terminal
        // opened last, and at the end of the previous round that was the second session's.
        UseAwareTerminal& pfi1 = terminal<UseAwareTerminal>("pfi1");
        Stamps out(1);
        // This read is what gives the fake its hold on the end of the use. With a time-out of 0
        // its poll returns at once and the read fails as timed out; without the read, lastUseEnded
        // would be false whatever the session did.
        expectFixedFailure(catchFailure([&] { read("PFI1", 1, 0.0, out); }), kDriverTimeout,
                           "readTriggerTimestampBase");
        // Checked when the terminal goes with its use.
        EXPECT_CALL(pfi1, disableTriggerTimestamp()).WillOnce([&pfi1] { EXPECT_TRUE(pfi1.lastUseEnded()); });
        // The reference pfi1 must not be used after this call, since the terminal lives only as
        // long as a sub-session holds it.
        end.end(*session);
        // The terminal is free for a use of another session.
        const Failure next = catchFailure([&] { second->enableTimeStampTrigger("PFI1", 0); });
        EXPECT_FALSE(next.raised) << next.json;
        // Gives the terminal back, or the first session's enabling in the next round would be
        // refused.
        second->disableTimeStampTrigger("PFI1");
    }
}

TEST_F(SubSessionOperations, AFailedOutputLeavesNoEntryNoRouteAndNoRunningOutput)
{
    // Of the steps that follow a created sub-session, with what is undone.
    const struct {
        // How much is undone depends on how far the output got. If enabling fails, the route is
        // destroyed and the terminal released without a stop. If programRoute fails, the output is
        // already enabled, so the full stop runs, including clearClock, although no clock was
        // written yet.
        const char* failing;  // route entry point, "open", or terminal operation
        Events events;        // after the failing step
    } cases[] = {
        {"calculateRoute", {}},
        {"reserveRoute", {"route destroyRoute"}},
        {"open", {"route destroyRoute"}},
        {"enableFutureTimeEvent", {"route destroyRoute", "released"}},
        {"programRoute",
         {"clearClock", "createFutureTimeEvent(0, 0)", "disableFutureTimeEvent", "route destroyRoute", "released"}},
        {"createClock",
         {"clearClock", "createFutureTimeEvent(0, 0)", "disableFutureTimeEvent", "route destroyRoute", "released"}},
    };
    // One terminal for each case, so that something left behind by one failure cannot disturb the
    // next case or be hidden by it.
    const char* const tags[] = {"pfi0", "pfi1", "pfi2", "trig0", "trig1", "trig2"};
    int k = 0;
    for (const auto& c : cases) {
        const std::string tag = tags[k];
        // Turns a tag into the name the session takes: "pfi2" becomes "PFI2" and "trig0" becomes
        // "PXI_Trig0".
        const std::string name = tag.rfind("pfi", 0) == 0 ? "PFI" + tag.substr(3) : "PXI_Trig" + tag.substr(4);
        ++k;
        const std::string failing = c.failing;
        if (failing == "calculateRoute" || failing == "reserveRoute" || failing == "programRoute") {
            meroStandIn::injectFailure(c.failing, kRouteFailure);
        } else if (failing == "open") {
            EXPECT_CALL(*parts.factory, create(_)).WillOnce(testing::Invoke([this, tag](const std::string&) {
                timeline.mark("open " + tag + " failed");
                TAMSA_RAISE(kTerminalFailure).add("func", "TerminalProxy").raise();
                // Not reached, because raise throws; it gives the lambda the return type the
                // factory needs.
                return std::unique_ptr<tamsa::pxi410::TerminalInterface>();
            }));
        } else {
            // The fake exists once opened; make it fail from the start.
            EXPECT_CALL(*parts.factory, create(_)).WillOnce(testing::Invoke([this, tag, failing](const std::string&) {
                timeline.mark("open " + tag);
                auto made = std::make_unique<FakeTerminal>(&timeline, tag);
                made->fail(failing);
                return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
            }));
        }
        const Failure failure = catchFailure([&] { createClock(name.c_str()); });
        ASSERT_TRUE(failure.raised) << c.failing;
        Events events = timeline.take();
        // The events after the failing step.
        auto at = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.find(failing) != std::string::npos;
        });
        ASSERT_NE(at, events.end()) << c.failing;
        Events after;
        for (++at; at != events.end(); ++at) {
            // Strips what differs between the cases: "route destroyRoute(...)" loses its
            // arguments, as each case may have another route number, and "trig0 released" loses
            // its tag. The rest can be compared with the table.
            after.push_back(at->rfind("route ", 0) == 0 ? at->substr(0, at->find('(')) : at->substr(tag.size() + 1));
        }
        EXPECT_EQ(after, c.events) << c.failing;
        EXPECT_TRUE(session->clockSessions.empty()) << c.failing;
        EXPECT_EQ(meroStandIn::terminalHeldBy(("/Dev1/" + name).c_str()), 0u) << c.failing;
        EXPECT_EQ(meroStandIn::routeCount(normal), 0u) << c.failing;
        // Checks within this case that the factory was called, and drops the used-up expectation
        // so that the next case can set its own. The default action from SetUp stays.
        testing::Mock::VerifyAndClearExpectations(parts.factory);
    }
}

TEST_F(SubSessionOperations, AFailedEnablingOfTimeStampingLeavesNoEntry)
{
    // This factory marks no opening, which is why the events below begin with the failed enabling.
    EXPECT_CALL(*parts.factory, create(_)).WillOnce(testing::Invoke([this](const std::string&) {
        auto made = std::make_unique<FakeTerminal>(&timeline, "pfi1");
        made->fail("enableTriggerTimestamp");
        return std::unique_ptr<tamsa::pxi410::TerminalInterface>(std::move(made));
    }));
    const Failure failure = catchFailure([&] { session->enableTimeStampTrigger("PFI1", 0); });
    EXPECT_EQ(failure.code, kTerminalFailure);
    // Not running, so not disabled.
    EXPECT_EQ(timeline.take(), (Events{"pfi1 enableTriggerTimestamp(0, 1, 1000) failed", "pfi1 released"}));
    EXPECT_TRUE(session->timeStampTriggerSessions.empty());
}

TEST_F(SubSessionOperations, AFailingStopHasAlreadyRemovedTheEntry)
{
    createClock("PFI1");
    terminal("pfi1").fail("clearClock");
    timeline.take();
    const Failure failure = catchFailure([&] { session->clearClock("PFI1"); });
    EXPECT_EQ(failure.code, kTerminalFailure);
    EXPECT_EQ(failure.text("tamsa_debug.func"), "clearClock");
    EXPECT_TRUE(session->clockSessions.empty());
    // The failed clearClock is not repeated, and the level 0 event that normally follows it is
    // skipped. The output is still disabled, the route destroyed and the terminal released, so a
    // failure early in the stop leaves nothing running.
    EXPECT_EQ(timeline.take(), (Events{"pfi1 clearClock failed", "pfi1 disableFutureTimeEvent",
                                       routeCall("destroyRoute", kFirstRoute), "pfi1 released"}));
}

TEST_F(SubSessionOperations, ClosingTheSessionStopsRunningUsesIgnoringFailures)
{
    createClock("PFI1");
    session->enableTimeStampTrigger("PFI2", 0);
    for (const char* op : {"clearClock", "createFutureTimeEvent", "disableFutureTimeEvent"}) {
        terminal("pfi1").fail(op);
    }
    terminal("pfi2").fail("disableTriggerTimestamp");
    timeline.take();
    EXPECT_NO_THROW(session.reset());
    const Events events = timeline.take();
    EXPECT_THAT(events, testing::IsSupersetOf({"pfi1 clearClock failed", "pfi1 disableFutureTimeEvent failed",
                                               "pfi1 released", "pfi2 disableTriggerTimestamp failed",
                                               "pfi2 released"}));
    // Closing makes one attempt, where ending by name or AllConnected makes two: here the stop in
    // the sub-session's destruction is the only one.
    EXPECT_EQ(std::count(events.begin(), events.end(), "pfi1 disableFutureTimeEvent failed"), 1);
}

TEST_F(SubSessionOperations, ReadsCheckTheirArgumentsBeforeTheName)
{
    Stamps out(1);
    ViUInt32 read = 0;
    ViUInt32* s = out.seconds.data();
    ViUInt32* n = out.nanoseconds.data();
    ViUInt16* f = out.fractions.data();
    ViInt32* e = out.edges.data();
    // Lets each case replace exactly one pointer by null. PFI1 has no time stamping yet, so
    // getting kInvParameter and not kRsrcNotReserved shows that the arguments are checked before
    // the name is looked up.
    auto readInto = [&](ViUInt32* seconds, ViUInt32* nanoseconds, ViUInt16* fractions, ViInt32* edges,
                        ViUInt32* count) {
        session->readMultipleTriggerTimeStamp("PFI1", 1, 1.0, seconds, nanoseconds, fractions, edges, count);
    };
    const struct {
        const char* label;
        std::function<void()> call;
    } cases[] = {
        {"negative time-out", [&] { this->read("PFI1", 1, -0.001, out); }},
        {"NaN time-out", [&] { this->read("PFI1", 1, kNaN, out); }},
        {"seconds", [&] { readInto(nullptr, n, f, e, &read); }},
        {"nanoseconds", [&] { readInto(s, nullptr, f, e, &read); }},
        {"fractions", [&] { readInto(s, n, nullptr, e, &read); }},
        {"edges", [&] { readInto(s, n, f, nullptr, &read); }},
        {"count", [&] { readInto(s, n, f, e, nullptr); }},
        {"single edge", [&] { session->readTriggerTimeStamp("PFI1", 1.0, s, n, f, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectFixedFailure(catchFailure(c.call), kInvParameter, "readMultipleTriggerTimeStamp");
    }
    // Nothing to read is done at once, but only on a name with time stamping.
    expectFixedFailure(catchFailure([&] { this->read("PFI1", 0, 1.0, out); }), kRsrcNotReserved,
                       "readMultipleTriggerTimeStamp");
    session->enableTimeStampTrigger("PFI1", 0);
    this->read("PFI1", 0, 1.0, out);
    // Stamps starts its count at 99, so 0 shows that the count is written even when nothing is
    // asked for. The driver is not called at all in that case.
    EXPECT_EQ(out.read, 0u);
    EXPECT_TRUE(terminal("pfi1").readCounts().empty());
}

TEST_F(SubSessionOperations, ReadsComeInRoundsOfAtMost1024UnderOneTimeOut)
{
    session->enableTimeStampTrigger("PFI1", 0);
    FakeTerminal& fake = terminal("pfi1");
    // In nanoseconds, this is exactly 1700000000 s, which makes the split into seconds and
    // nanoseconds easy to follow.
    const uint64_t first = 1700000000000000000u;
    const struct {
        const char* label;
        ViUInt32 asked;
        std::vector<ReadRound> rounds;
        uint32_t status;
        const char* func;
        // What each round asked the driver for: the smaller of 1024 and the number still missing.
        // For 3000 that gives 1024, 1024 and 952. After 1024 + 476 = 1500 records another 1500 are
        // missing, so the third round asks for 1024 again.
        std::vector<uint64_t> counts;
        // Stamps delivered before a failure stay counted. With steps of 0.5 s from 4294967295 s,
        // the first two stamps still have 32-bit seconds; the third, at 4294967296 s, does not, so
        // 2 are reported along with the overflow.
        ViUInt32 read;
    } cases[] = {
        {"3000 at once", 3000, {{1024, first}, {1024, first + 1024000000}, {952, first + 2048000000}}, 0, "",
         {1024, 1024, 952}, 3000},
        {"1500 of 3000",
         3000,
         {{1024, first}, {476, first + 1024000000}, {0, 0, 0, static_cast<int32_t>(kDriverTimeout)}},
         kDriverTimeout,
         "readTriggerTimestampBase",
         {1024, 1024, 1024},
         1500},
        // An empty round (another reader was first) is tried again.
        {"empty round", 3, {{1, first}, {0}, {2, first + 1000000}}, 0, "", {3, 2, 2}, 3},
        {"beyond 32-bit seconds",
         3,
         {{3, 4294967295000000000u, 500000000}},
         kOverflow,
         "convertToGWTime",
         {3},
         2},
        // A driver claiming more than asked for delivers what was asked.
        {"more than asked", 2, {{5, first}}, 0, "", {2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.script(c.rounds);
        // The fake collects its counts over all cases, so the size is noted here and only the part
        // added by this case is compared.
        const size_t before = fake.readCounts().size();
        Stamps out(c.asked);
        const Failure failure = catchFailure([&] { read("PFI1", c.asked, 5.0, out); });
        if (c.status == 0) {
            EXPECT_FALSE(failure.raised) << failure.json;
        } else {
            expectFixedFailure(failure, c.status, c.func);
        }
        const std::vector<uint64_t> counts = fake.readCounts();
        EXPECT_EQ(std::vector<uint64_t>(counts.begin() + static_cast<long>(before), counts.end()), c.counts);
        EXPECT_EQ(out.read, c.read);
        // Entries beyond the reported count are not looked at: after a partial read they are not
        // part of the result.
        for (ViUInt32 i = 0; i < c.read; ++i) {
            EXPECT_EQ(out.fractions[i], 0) << i;
            EXPECT_EQ(out.edges[i], 1) << i;
        }
    }
    // Stamps at 1 ms steps land in order, split into seconds and nanoseconds.
    const uint64_t start = first + 999000000;
    fake.script({{1024, start}, {1024, start + 1024000000}, {952, start + 2048000000}});
    Stamps out(3000);
    read("PFI1", 3000, 5.0, out);
    EXPECT_EQ(out.seconds[0], 1700000000u);
    EXPECT_EQ(out.nanoseconds[0], 999000000u);
    EXPECT_EQ(out.seconds[1], 1700000001u);
    EXPECT_EQ(out.nanoseconds[1], 0u);
    // The first stamp is 0.999 s past the full second and the last comes 2999 ms later: 0.999 +
    // 2.999 = 3.998 s, hence three more seconds and 998000000 ns. The index also proves that each
    // round continues where the one before stopped in the arrays.
    EXPECT_EQ(out.seconds[2999], 1700000003u);
    EXPECT_EQ(out.nanoseconds[2999], 998000000u);
    // Each round of the read waits only for what is left of the time-out.
    const std::vector<double> timeouts = fake.readTimeouts();
    ASSERT_GE(timeouts.size(), 3u);
    // The last read took three rounds, so the last three time-outs are its own.
    const double* last = timeouts.data() + timeouts.size() - 3;
    EXPECT_LE(last[0], 5.0);
    EXPECT_LE(last[1], last[0]);
    EXPECT_LE(last[2], last[1]);
}

TEST_F(SubSessionOperations, ARoundWithNothingOnceTheTimeIsUpEndsTheRead)
{
    session->enableTimeStampTrigger("PFI1", 0);
    FakeTerminal& fake = terminal("pfi1");
    // Without a script the fake always reports nothing, like a driver that
    // signals records it does not have.
    Stamps out(4);
    expectFixedFailure(catchFailure([&] { read("PFI1", 4, 0.0, out); }), kDriverTimeout,
                       "readMultipleTriggerTimeStamp");
    // A time-out of 0 still gives the driver one try, for all four stamps. The failure then names
    // the session's operation and not the driver's read, because the driver itself reported no
    // error.
    EXPECT_EQ(fake.readCounts(), (std::vector<uint64_t>{4}));
    EXPECT_EQ(fake.readTimeouts(), (std::vector<double>{0.0}));

    fake.script({{2, 1000}});
    expectFixedFailure(catchFailure([&] { read("PFI1", 4, 0.02, out); }), kDriverTimeout,
                       "readMultipleTriggerTimeStamp");
    EXPECT_EQ(out.read, 2u);
    const std::vector<double> timeouts = fake.readTimeouts();
    // One time-out comes from the first read. The second adds the round that brought two stamps
    // and at least one empty round before its 20 ms are over.
    EXPECT_GT(timeouts.size(), 2u);
    // The time left is cut off at 0, so the final round gets exactly 0.0 and never a negative
    // time-out.
    EXPECT_EQ(timeouts.back(), 0.0);
}

TEST_F(SubSessionOperations, OneStampIsAReadOfOne)
{
    session->enableTimeStampTrigger("PFI1", 0);
    terminal("pfi1").script({{1, 1700000000123456789u}});
    ViUInt32 seconds = 0, nanoseconds = 0;
    // Starts at 7, as does the edge, so that the expected 0 and 1 can only come from the read.
    ViUInt16 fraction = 7;
    ViInt32 edge = 7;
    session->readTriggerTimeStamp("PFI1", 1.0, &seconds, &nanoseconds, &fraction, &edge);
    EXPECT_EQ(seconds, 1700000000u);
    EXPECT_EQ(nanoseconds, 123456789u);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(edge, 1);
    EXPECT_EQ(terminal("pfi1").readCounts(), (std::vector<uint64_t>{1}));
}

}  // namespace
