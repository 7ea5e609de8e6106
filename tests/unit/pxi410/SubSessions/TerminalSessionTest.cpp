// The three kinds of terminal sub-session on their own: the stop sequences
// with each step failing, destruction while running, and reserving and
// programming their routes in the route-library stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pxi410/ClockSession.h"
#include "pxi410/FutureTimeEventSession.h"
#include "pxi410/TimeStampTriggerSession.h"
#include "support/ThrowingStatus.h"
#include "unit/pxi410/SubSessions/SubSessionFixture.h"

namespace {

using namespace pxi410test;
using tamsa::pxi410::TerminalSession;

constexpr int32_t kRouteFailure = -89140;

class TerminalSessionTest : public SubSessionTest {
protected:
    // A sub-session of the kind on a running output or input of pfi1 with
    // one reserved route to it.
    template <class Kind>
    std::shared_ptr<Kind> running(const char* destination = "/Dev1/PFI1")
    {
        auto sub = std::make_shared<Kind>();
        sub->terminal = std::make_shared<FakeTerminal>(&timeline, "pfi1");
        // The sub-session owns the terminal; this plain pointer only lets a test set failures on
        // it, and must not be used once the sub-session is gone.
        fake = static_cast<FakeTerminal*>(sub->terminal.get());
        sub->routes.push_back(newRoute(destination));
        sub->reserveRoutes();
        // Set by hand because nothing was started here; stop() and the destructor touch the
        // terminal only while this is true.
        sub->active = true;
        // Drops the route calls made above, so that a test's first comparison starts with its own
        // steps.
        timeline.take();
        return sub;
    }
    // Calculates a route from FLOAT to the destination in the fixture's normal route session and
    // wraps its id. It is neither reserved nor programmed yet.
    std::shared_ptr<tamsa::mero::Route> newRoute(const char* destination)
    {
        qxerr::ThrowingStatus status;
        auto* lib = session->routeSessions->normal.lib;
        const uint32_t id = lib->calculateRoute(normal, "/Dev1/FLOAT", destination, nullptr, &status);
        return tamsa::mero::Route::makeShared(lib, normal, id);
    }
    // The output kinds with the operation that clears what each wrote.
    std::shared_ptr<TerminalSession> runningOutput(const std::string& clear, const char* destination = "/Dev1/PFI1")
    {
        // Any other string gives the future time event kind, so a misspelt name would quietly test
        // the wrong one.
        if (clear == "clearClock") {
            return running<tamsa::pxi410::ClockSession>(destination);
        }
        return running<tamsa::pxi410::FutureTimeEventSession>(destination);
    }
    // The timeline entry for destroying a route. Read the route's id before resetting the
    // sub-session, which takes its routes with it.
    std::string destroyed(uint32_t route) const { return routeCall("destroyRoute", route); }

    // Belongs to the sub-session that running() made last; each call of running() replaces it.
    FakeTerminal* fake = nullptr;
};

TEST_F(TerminalSessionTest, OutputStopsDisableTheOutputExactlyOnceWhicheverStepFails)
{
    struct Case {
        std::vector<std::string> failing;
        // The failure passed on, by the failing operation's "func".
        const char* reported;
        // True only in the rows where disabling itself fails: a failed clearing or event creation
        // still leaves the output stopped.
        bool activeAfter;
        Events events;  // with CLEAR for the kind's clearing step
    };
    // A failed clearing skips createFutureTimeEvent(0, 0) but not the disabling, so the second row
    // has two events where the first has three.
    const Case cases[] = {
        {{}, nullptr, false, {"pfi1 CLEAR", "pfi1 createFutureTimeEvent(0, 0)", "pfi1 disableFutureTimeEvent"}},
        {{"CLEAR"}, "CLEAR", false, {"pfi1 CLEAR failed", "pfi1 disableFutureTimeEvent"}},
        {{"createFutureTimeEvent"},
         "createFutureTimeEvent",
         false,
         {"pfi1 CLEAR", "pfi1 createFutureTimeEvent(0, 0) failed", "pfi1 disableFutureTimeEvent"}},
        {{"disableFutureTimeEvent"},
         "disableFutureTimeEvent",
         true,
         {"pfi1 CLEAR", "pfi1 createFutureTimeEvent(0, 0)", "pfi1 disableFutureTimeEvent failed"}},
        // The first failure is the one reported.
        {{"CLEAR", "disableFutureTimeEvent"},
         "CLEAR",
         true,
         {"pfi1 CLEAR failed", "pfi1 disableFutureTimeEvent failed"}},
    };
    for (const std::string clear : {"clearClock", "clearFutureTimeEvents"}) {
        for (const Case& c : cases) {
            // Puts the kind's own clearing operation in place of the five letters CLEAR: "pfi1
            // CLEAR failed" becomes "pfi1 clearClock failed". Text without them comes back
            // unchanged, so other operation names can pass through too.
            auto replace = [&](std::string text) {
                const size_t at = text.find("CLEAR");
                return at == std::string::npos ? text : text.replace(at, 5, clear);
            };
            auto sub = runningOutput(clear);
            std::string label = clear;
            for (const std::string& op : c.failing) {
                // Each round has a new fake from runningOutput(), so failures set here do not
                // reach the next case.
                fake->fail(replace(op));
                label.append(" ").append(replace(op));
            }
            const Failure failure = catchFailure([&] { sub->stop(); });
            if (c.reported == nullptr) {
                EXPECT_FALSE(failure.raised) << label << ": " << failure.json;
            } else {
                ASSERT_TRUE(failure.raised) << label;
                EXPECT_EQ(failure.code, kTerminalFailure) << label;
                // Every failure of the fake has the same code, so only the operation's name shows
                // which of two failures was passed on.
                EXPECT_EQ(failure.text("tamsa_debug.func"), replace(c.reported)) << label;
            }
            EXPECT_EQ(sub->active, c.activeAfter) << label;
            Events expected;
            for (const std::string& e : c.events) {
                expected.push_back(replace(e));
            }
            EXPECT_EQ(timeline.take(), expected) << label;
            // A stopped output is not stopped again when it goes.
            const uint32_t route = sub->routes.front()->routeId;
            sub.reset();
            // If disabling failed, the sub-session is still active and its destructor tries again;
            // those events are not compared here, only dropped by the take() below.
            if (!c.activeAfter) {
                EXPECT_EQ(timeline.take(), (Events{destroyed(route), "pfi1 released"})) << label;
            }
            timeline.take();
        }
    }
}

TEST_F(TerminalSessionTest, DestroyingARunningOutputStopsItIgnoringEveryFailure)
{
    for (const std::string clear : {"clearClock", "clearFutureTimeEvents"}) {
        // The route of the first stays in the library, whose destroy fails.
        auto sub = runningOutput(clear, clear == "clearClock" ? "/Dev1/PFI1" : "/Dev1/PFI2");
        const uint32_t route = sub->routes.front()->routeId;
        for (const std::string& op :
             {clear, std::string("createFutureTimeEvent"), std::string("disableFutureTimeEvent")}) {
            // All three are set to fail, yet createFutureTimeEvent never shows up in the events
            // below, because the failed clearing skips it.
            fake->fail(op);
        }
        // Injected anew in each round, just before the reset, so that it meets the destroy made by
        // the destructor.
        meroStandIn::injectFailure("destroyRoute", kRouteFailure);
        EXPECT_NO_THROW(sub.reset()) << clear;
        // Disabled once, although the clearing failed; then the route, then the terminal.
        EXPECT_EQ(timeline.take(), (Events{"pfi1 " + clear + " failed", "pfi1 disableFutureTimeEvent failed",
                                           destroyed(route), "pfi1 released"}))
            << clear;
    }
}

TEST_F(TerminalSessionTest, TimeStampingStopsByDisablingIt)
{
    auto sub = running<tamsa::pxi410::TimeStampTriggerSession>();
    // Lets the route go early, so that the comparisons below hold terminal events only.
    sub->routes.clear();
    timeline.take();
    // Set once but met twice: by stop() here and by the destructor's own attempt.
    fake->fail("disableTriggerTimestamp");
    const Failure failure = catchFailure([&] { sub->stop(); });
    EXPECT_EQ(failure.code, kTerminalFailure);
    EXPECT_TRUE(sub->active);
    EXPECT_EQ(timeline.take(), (Events{"pfi1 disableTriggerTimestamp failed"}));
    // Going while still active tries once more, and fails quietly.
    EXPECT_NO_THROW(sub.reset());
    EXPECT_EQ(timeline.take(), (Events{"pfi1 disableTriggerTimestamp failed", "pfi1 released"}));

    sub = running<tamsa::pxi410::TimeStampTriggerSession>();
    sub->routes.clear();
    timeline.take();
    sub->stop();
    EXPECT_FALSE(sub->active);
    // The second stop finds the sub-session inactive and does nothing, so the disabling appears
    // once in the events below.
    sub->stop();
    sub.reset();
    EXPECT_EQ(timeline.take(), (Events{"pfi1 disableTriggerTimestamp", "pfi1 released"}));
}

TEST_F(TerminalSessionTest, AnInactiveSubSessionOnlyReleasesItsRouteAndTerminal)
{
    auto sub = running<tamsa::pxi410::ClockSession>();
    const uint32_t route = sub->routes.front()->routeId;
    // With the flag cleared, neither stop() nor the destructor may call the terminal; the route
    // and the terminal are still released.
    sub->active = false;
    sub->stop();
    sub.reset();
    EXPECT_EQ(timeline.take(), (Events{destroyed(route), "pfi1 released"}));
    // Empty, as a creating operation makes it.
    EXPECT_NO_THROW(tamsa::pxi410::FutureTimeEventSession{});
    EXPECT_TRUE(timeline.take().empty());
}

TEST_F(TerminalSessionTest, RoutesAreReservedAndProgrammedInOrderAndTheFirstErrorStops)
{
    // Has no terminal and is never made active, so only route calls can reach the timeline.
    tamsa::pxi410::ClockSession sub;
    sub.routes.push_back(newRoute("/Dev1/PFI1"));
    sub.routes.push_back(newRoute("/Dev1/PFI2"));
    const uint32_t first = sub.routes[0]->routeId;
    const uint32_t second = sub.routes[1]->routeId;
    // Keeps the calls that calculated the two routes out of the list compared below.
    timeline.skipRouteCalls();
    sub.reserveRoutes();
    sub.programRoutes();
    // Two full passes: both routes are reserved before the first is programmed.
    EXPECT_EQ(timeline.take(), (Events{routeCall("reserveRoute", first), routeCall("reserveRoute", second),
                                       routeCall("programRoute", first), routeCall("programRoute", second)}));
    EXPECT_EQ(meroStandIn::routeState(normal, second), 3);

    meroStandIn::injectFailure("programRoute", kRouteFailure);
    // Programs the same two routes again; the first one fails, so the second is not tried and the
    // timeline holds a single call.
    const Failure failure = catchFailure([&] { sub.programRoutes(); });
    EXPECT_EQ(failure.code, kRouteFailure);
    EXPECT_EQ(failure.text("qxmeroapi_debug.func"), "programRoute");
    EXPECT_EQ(timeline.take(), (Events{routeCall("programRoute", first)}));
}

}  // namespace
