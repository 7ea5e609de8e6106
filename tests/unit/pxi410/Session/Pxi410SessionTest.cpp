// The 410 session's life cycle: what its constructor opens, what its
// destructor and a failed construction release and in which order, and
// reset with its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pxi410/TimeStampTriggerSession.h"
#include "support/Raise.h"
#include "tamsa.h"
#include "unit/pxi410/SessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Throw;
using Events = std::vector<std::string>;

constexpr int32_t kRouteFailure = -89168;
// These are the values that meroStandIn::sessionState gives for a handle, by which the tests tell
// the two kinds of route session apart and see that one has ended.
constexpr int32_t kOpenOrdinary = 1;
constexpr int32_t kOpenImmediate = 2;
constexpr int32_t kDestroyed = 3;
// The stand-in's first session handle after its reset.
constexpr uint64_t kFirstHandle = 0x100000001u;

std::string num(uint64_t value) { return std::to_string(value); }

class Pxi410SessionTest : public SessionTest {
protected:
    // Marks the service and board calls of the session's fakes.
    void markServiceAndBoard(SessionParts& p, const std::string& prefix = "")
    {
        // The prefix is captured by value because the action runs long after this method has
        // returned. ON_CALL sets the behaviour without limiting the number of calls, so a test may
        // reset more than once.
        ON_CALL(*p.manager, bringDownService()).WillByDefault(Invoke([this, prefix] {
            timeline.mark(prefix + "bringDownService");
        }));
        ON_CALL(*p.manager, bringUpService()).WillByDefault(Invoke([this, prefix] {
            timeline.mark(prefix + "bringUpService");
        }));
        ON_CALL(*p.device, reset()).WillByDefault(Invoke([this, prefix] { timeline.mark(prefix + "board reset"); }));
    }

    // One entry in each of the three sub-session maps and a buffer size.
    // The time-stamping use is a real one, not running: a reset ends it
    // before it takes the session lock.
    void fillMaps(ProbeSession& session)
    {
        // The mark is made when the object dies, so it shows when the session lets go of its
        // entry. The object keeps a plain pointer to the fixture's timeline, which must outlive
        // it.
        struct MarkedTimeStamping : tamsa::pxi410::TimeStampTriggerSession {
            explicit MarkedTimeStamping(Timeline* timeline) : timeline(timeline) {}
            // This body runs before the base class destructor, so the mark comes ahead of anything
            // the base releases.
            ~MarkedTimeStamping() override { timeline->mark("time stamping released"); }
            Timeline* timeline;
        };
        // The map receives the sole reference, so clearing the map destroys the object, unless the
        // session still holds a copy of the pointer.
        session.timeStampTriggerSessions["PFI0"] = std::make_shared<MarkedTimeStamping>(&timeline);
        session.clockSessions["PFI1"] = probeEntry<tamsa::pxi410::ClockSession>(timeline, "clock released");
        session.futureTimeEventSessions["/Dev1/PFI2"] =
            probeEntry<tamsa::pxi410::FutureTimeEventSession>(timeline, "events released");
        // An explicit size makes the map non-empty, so that a test can see a reset clear it.
        session.timeStampBufferSizes["PFI0"] = 50;
    }
};

// The immediate session is opened first. The handles are checked by their state as well, so a
// mix-up of the two members would show even with the calls in the right order.
TEST_F(Pxi410SessionTest, ConstructionOpensTheImmediateThenTheOrdinaryRouteSession)
{
    auto session = makeSession();
    EXPECT_TRUE(session->hasDevice);
    EXPECT_EQ(session->id, 0u);
    const uint64_t immediate = session->routeSessions->immediate.handle;
    const uint64_t normal = session->routeSessions->normal.handle;
    EXPECT_EQ(meroStandIn::calls(), (Events{"createImmediateSession()", "createSession()"}));
    EXPECT_EQ(meroStandIn::sessionState(immediate), kOpenImmediate);
    EXPECT_EQ(meroStandIn::sessionState(normal), kOpenOrdinary);
    EXPECT_FALSE(session->irigTimestampingEnabled);
    EXPECT_TRUE(session->clockSessions.empty());
    EXPECT_TRUE(session->timeStampBufferSizes.empty());
}

TEST_F(Pxi410SessionTest, DestructionReleasesInReverseOrderOfTheMembers)
{
    auto session = makeSession();
    fillMaps(*session);
    const uint64_t immediate = session->routeSessions->immediate.handle;
    const uint64_t normal = session->routeSessions->normal.handle;
    // The route calls of the construction are dropped here, so the timeline begins with what the
    // destruction does.
    timeline.skipRouteCalls();
    // This is the smart pointer's reset, which destroys the session. The board reset is written
    // session->reset() throughout these tests.
    session.reset();
    // Members die in reverse order of declaration, so moving a member in the class changes this
    // list. The maps go first, then the ordinary route session before the immediate one, and the
    // parts that the session took over go last. A board reset releases the maps the other way
    // round, time stamping first.
    EXPECT_EQ(timeline.take(),
              (Events{"events released", "clock released", "time stamping released",
                      "route destroySession(" + num(normal) + ")", "route destroySession(" + num(immediate) + ")",
                      "terminal factory destroyed", "device destroyed", "manager destroyed"}));
    // A count of exactly 1 also rules out a handle being destroyed twice.
    EXPECT_EQ(meroStandIn::destroySessionCalls(normal), 1u);
    EXPECT_EQ(meroStandIn::destroySessionCalls(immediate), 1u);
}

// A constructor that throws does not run its own class's destructor, so the releases expected here
// come from the members and arguments that already own the parts.
TEST_F(Pxi410SessionTest, FailedRouteSessionsReleaseEverythingTakenOver)
{
    struct Case {
        const char* failing;
        Events routeCalls;
    };
    const Case cases[] = {
        {"createImmediateSession", {"route createImmediateSession()"}},
        // The immediate session is ended before the error leaves.
        {"createSession",
         {"route createImmediateSession()", "route createSession()", "route destroySession(" + num(kFirstHandle) + ")"}},
    };
    for (const Case& c : cases) {
        meroStandIn::reset();
        timeline.take();
        timeline.skipRouteCalls();
        meroStandIn::injectFailure(c.failing, kRouteFailure);
        const Failure failure = catchFailure([&] { makeSession(); });
        ASSERT_TRUE(failure.raised) << c.failing;
        EXPECT_EQ(failure.code, kRouteFailure) << c.failing;
        Events expected = c.routeCalls;
        // The three parts are released last and in the same order as in a normal destruction,
        // whichever route call failed.
        expected.insert(expected.end(), {"terminal factory destroyed", "device destroyed", "manager destroyed"});
        EXPECT_EQ(timeline.take(), expected) << c.failing;
    }
}

TEST_F(Pxi410SessionTest, GpsTimeStampingCallsDoNothing)
{
    auto session = makeSession();
    // With the route calls of the construction dropped, an empty timeline speaks for the two calls
    // below alone.
    timeline.skipRouteCalls();
    session->enableGPSTimestamping();
    session->disableGPSTimestamping();
    EXPECT_TRUE(timeline.take().empty());
    EXPECT_TRUE(testing::Mock::VerifyAndClearExpectations(parts.device));
}

// The test starts from filled maps and a set flag, so that each thing the reset clears can be seen
// to change.
TEST_F(Pxi410SessionTest, ResetRunsItsStepsInOrder)
{
    auto session = makeSession();
    markServiceAndBoard(parts);
    fillMaps(*session);
    session->irigTimestampingEnabled = true;
    // The reset replaces the route session pair, so the old handles must be noted beforehand.
    const uint64_t oldImmediate = session->routeSessions->immediate.handle;
    const uint64_t oldNormal = session->routeSessions->normal.handle;
    timeline.skipRouteCalls();

    session->reset();

    const uint64_t immediate = session->routeSessions->immediate.handle;
    const uint64_t normal = session->routeSessions->normal.handle;
    // The sub-sessions end before the service goes down. The new route pair is opened before the
    // old one is destroyed, so a failed open still leaves a working pair. The board reset lies
    // between initiateDeviceReset and completeDeviceReset, and both of these use the new ordinary
    // handle.
    EXPECT_EQ(timeline.take(), (Events{"time stamping released",
                                       "clock released",
                                       "events released",
                                       "bringDownService",
                                       "route createImmediateSession()",
                                       "route createSession()",
                                       "route destroySession(" + num(oldNormal) + ")",
                                       "route destroySession(" + num(oldImmediate) + ")",
                                       "route initiateDeviceReset(" + num(normal) + ", \"Dev1\")",
                                       "board reset",
                                       "route completeDeviceReset(" + num(normal) + ", \"Dev1\")",
                                       "bringUpService"}));
    EXPECT_TRUE(session->timeStampTriggerSessions.empty());
    EXPECT_TRUE(session->clockSessions.empty());
    EXPECT_TRUE(session->futureTimeEventSessions.empty());
    // Every terminal is back at the default buffer size.
    EXPECT_TRUE(session->timeStampBufferSizes.empty());
    EXPECT_FALSE(session->irigTimestampingEnabled);
    EXPECT_EQ(meroStandIn::sessionState(immediate), kOpenImmediate);
    EXPECT_EQ(meroStandIn::sessionState(normal), kOpenOrdinary);
    EXPECT_EQ(meroStandIn::sessionState(oldNormal), kDestroyed);
    EXPECT_EQ(meroStandIn::deviceResetCount("Dev1"), 1u);
}

TEST_F(Pxi410SessionTest, ResetWithEmptyMapsStillRenewsResetsAndRestarts)
{
    auto session = makeSession();
    markServiceAndBoard(parts);
    timeline.skipRouteCalls();
    session->reset();
    const Events events = timeline.take();
    // Nine events are the twelve of a full reset less the three releases. Index 0 is
    // bringDownService, 1 to 4 renew the route pair, 5 initiates, 6 resets the board, 7 completes
    // and 8 is bringUpService.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events.front(), "bringDownService");
    EXPECT_EQ(events[6], "board reset");
    EXPECT_EQ(events.back(), "bringUpService");
}

// The failure strikes between the two opens of the new pair, when the immediate session exists and
// the ordinary one does not.
TEST_F(Pxi410SessionTest, ResetWhoseOrdinaryRouteSessionFailsKeepsTheOldPairAndTheServiceDown)
{
    auto session = makeSession();
    markServiceAndBoard(parts);
    fillMaps(*session);
    const uint64_t oldImmediate = session->routeSessions->immediate.handle;
    const uint64_t oldNormal = session->routeSessions->normal.handle;
    timeline.skipRouteCalls();
    meroStandIn::injectFailure("createSession", kRouteFailure);

    const Failure failure = catchFailure([&] { session->reset(); });

    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(failure.code, kRouteFailure);
    const uint64_t freshImmediate = oldNormal + 1;
    // The list ends with the half-built pair being undone: there is no board reset and no
    // bringUpService after it.
    EXPECT_EQ(timeline.take(), (Events{"time stamping released", "clock released", "events released",
                                       "bringDownService", "route createImmediateSession()", "route createSession()",
                                       "route destroySession(" + num(freshImmediate) + ")"}));
    // The session keeps its old handles because the new pair is installed only when both halves
    // are open.
    EXPECT_EQ(session->routeSessions->immediate.handle, oldImmediate);
    EXPECT_EQ(session->routeSessions->normal.handle, oldNormal);
    EXPECT_EQ(meroStandIn::sessionState(oldNormal), kOpenOrdinary);
    // The steps done stay done: the maps are empty, the service is down.
    EXPECT_TRUE(session->timeStampBufferSizes.empty());

    // The lock and the reset mutex were released: a later reset succeeds.
    session->reset();
    // The injected failure was used up by the first attempt, so this second reset runs through to
    // its last step.
    EXPECT_EQ(timeline.take().back(), "bringUpService");
}

TEST_F(Pxi410SessionTest, ResetWhoseDeviceResetIsRefusedNeitherResetsTheBoardNorCompletes)
{
    auto session = makeSession();
    markServiceAndBoard(parts);
    timeline.skipRouteCalls();
    meroStandIn::injectFailure("initiateDeviceReset", kRouteFailure);

    const Failure failure = catchFailure([&] { session->reset(); });

    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(failure.code, kRouteFailure);
    // This is read after the failure, since the pair was already replaced when initiateDeviceReset
    // was refused.
    const uint64_t normal = session->routeSessions->normal.handle;
    const Events events = timeline.take();
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // recorded.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "route initiateDeviceReset(" + num(normal) + ", \"Dev1\")");
    EXPECT_EQ(meroStandIn::callsTo("completeDeviceReset"), 0u);
    // The new pair stays installed.
    EXPECT_EQ(meroStandIn::sessionState(normal), kOpenOrdinary);
}

TEST_F(Pxi410SessionTest, ResetFailuresOfTheBoardAndTheServicePassOn)
{
    // The field lastEvent is the start of the last timeline entry expected. Null stands for a
    // failure before the route steps, where the test checks instead that initiateDeviceReset was
    // not called.
    struct Case {
        const char* name;
        std::function<void(SessionParts&)> arrange;
        const char* lastEvent;
    };
    const auto raising = [](int32_t code) {
        // The inner lambda copies the code, because the outer call's parameter is gone by the time
        // the mock runs the action.
        return [code] { TAMSA_RAISE(code).add("func", "test").raise(); };
    };
    // The failing mock raises without leaving a mark, so the last entry is the route call before
    // it: initiateDeviceReset for the board, completeDeviceReset for bringUpService. The codes
    // written in hex lie above 0x7FFFFFFF and turn negative in the cast to int32_t.
    const Case cases[] = {
        {"bringDownService",
         [&](SessionParts& p) { EXPECT_CALL(*p.manager, bringDownService()).WillOnce(Invoke(raising(-52006))); },
         nullptr},
        {"board reset",
         [&](SessionParts& p) { EXPECT_CALL(*p.device, reset()).WillOnce(Invoke(raising(static_cast<int32_t>(0xBFFA4018u)))); },
         "route initiateDeviceReset"},
        {"bringUpService",
         [&](SessionParts& p) { EXPECT_CALL(*p.manager, bringUpService()).WillOnce(Invoke(raising(static_cast<int32_t>(0xBFFA8501u)))); },
         "route completeDeviceReset"},
    };
    for (const Case& c : cases) {
        // Every case needs parts of its own, as the mocks pass to the session and die with it.
        SessionParts p;
        auto session = makeSession(p);
        c.arrange(p);
        timeline.take();
        const Failure failure = catchFailure([&] { session->reset(); });
        ASSERT_TRUE(failure.raised) << c.name;
        const Events events = timeline.take();
        if (c.lastEvent != nullptr) {
            ASSERT_FALSE(events.empty()) << c.name;
            // Searching backwards from position 0 can match only at the start, so this compares
            // the prefix and ignores the handle number that follows.
            EXPECT_EQ(events.back().rfind(c.lastEvent, 0), 0u) << c.name << ": " << events.back();
        } else {
            EXPECT_EQ(meroStandIn::callsTo("initiateDeviceReset"), 0u) << c.name;
        }
        // Neither lock stays held.
        EXPECT_TRUE(session->sessionLock.try_lock()) << c.name;
        // The successful try took the lock, which must be given back before the session is
        // destroyed.
        session->sessionLock.unlock();
        session.reset();
        meroStandIn::reset();
        timeline.take();
    }
}

}  // namespace
