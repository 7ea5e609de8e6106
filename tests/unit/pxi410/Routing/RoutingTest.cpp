// Signal routing of the 410 session against the route-library stand-in:
// the order of the checks and which of them come before any library call,
// the attributes of each route and their destruction on every path, the
// wildcard disconnects, the clock input's name and NULL names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/ApiFrame.h"
#include "unit/pxi410/SessionFixture.h"

namespace {

using namespace pxi410test;
using Calls = std::vector<std::string>;

// Statuses are written unsigned, as the hex codes read, while Failure::code is signed. Hence the
// casts to uint32_t where the two are compared.
constexpr uint32_t kInvParameter = 0xBFFF0078u;
constexpr uint32_t kFeatureNotSupported = 0xBFFA4003u;
constexpr uint32_t kSyncClkInvalid = 0xBFFA4035u;
constexpr uint32_t kSrcTerminalInvalid = 0xBFFA4032u;
// Injected where a test needs the library to fail. The tests then look for this same number in the
// failure, so a code replaced on the way would show.
constexpr int32_t kRouteFailure = -89137;
// The route library's code for two ends that are one terminal.
constexpr uint32_t kSameTerminal = static_cast<uint32_t>(-89106);
const char* const kFullSpeedAttributes =
    "lifetime=1; constraints{inversionNeeded=false}; destinationRequiredModifiers{ZOVa410(V)/SyncClk=SyncClkFullSpeed}";

class RoutingTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session = makeSession();
        immediate = session->routeSessions->immediate.handle;
        // Comes last, so that nothing logged while the session was made can turn up in a test's
        // expected calls.
        meroStandIn::clearCalls();
    }
    void TearDown() override
    {
        // The session is destroyed while the base fixture is still set up, before its TearDown
        // runs.
        session.reset();
        SessionTest::TearDown();
    }

    // The library calls of a connect up to its route, for the attributes
    // object numbered n.
    Calls attributesMade(int n) const
    {
        // For n = 1 the object is written "attributes#1", and the second call reads
        // "RouteAttributes_setLifetime(attributes#1, 1)".
        const std::string a = "attributes#" + std::to_string(n);
        return {"RouteAttributes_new()", "RouteAttributes_setLifetime(" + a + ", 1)"};
    }
    std::string text(const char* name) const { return std::string("\"") + name + "\""; }
    // Puts the handle in front of the arguments. With handle 7, the operation
    // "destroyImmediateRoutesOnDevice" and the argument "Dev1" in quotes give
    // destroyImmediateRoutesOnDevice(7, "Dev1"). The caller supplies the quotes around names, as
    // they are part of the logged text.
    std::string onImmediate(const char* op, const std::string& arguments) const
    {
        return std::string(op) + "(" + std::to_string(immediate) + ", " + arguments + ")";
    }
    // Takes full names such as "/Dev1/PFI0", the form in which the session hands them to the
    // library.
    bool hasRoute(const char* src, const char* dest) const
    {
        return meroStandIn::hasImmediateRoute(immediate, src, dest);
    }

    std::unique_ptr<ProbeSession> session;
    uint64_t immediate = 0;
};

// Rows fall into three groups: refused before any library call, refused after the attributes were
// made, and passed to calculateRoute. Two foreign ends, or two ends with the same full name
// ("PFI0" and "/Dev1/PFI0"), belong to the first. Clock name, source and update edge belong to the
// second, where the attributes already exist and must be destroyed again.
TEST_F(RoutingTest, TriggerConnectionsAreCheckedInOrder)
{
    const struct {
        const char* src;
        const char* dest;
        const char* syncClock;
        ViInt32 updateEdge;
        uint32_t status;         // 0: the route is made
        bool libraryReached;     // the attributes were made first
        const char* attributes;  // of the route made
    } cases[] = {
        {"/Dev2/PFI0", "/Dev3/PFI1", nullptr, 0, kInvParameter, false, nullptr},
        {"PFI0", "/Dev1/PFI0", nullptr, 0, kInvParameter, false, nullptr},
        // Ends that differ in case only are the route library's to judge.
        {"PFI0", "pfi0", nullptr, 0, kSameTerminal, true, nullptr},
        {"PFI0", "PFI1", "PXI_Clk10", 0, kSyncClkInvalid, true, nullptr},
        {"PXI_Clk10", "PFI1", "SyncClkFullSpeed", 0, kSrcTerminalInvalid, true, nullptr},
        {"/Dev1/pxi_clk10", "PFI1", "syncclkfullspeed", 0, kSrcTerminalInvalid, true, nullptr},
        {"PFI0", "PFI1", "SyncClkFullSpeed", 1, kFeatureNotSupported, true, nullptr},
        {"/Dev2/PFI0", "PXI_Star3", "SyncClkFullSpeed", 0, kSrcTerminalInvalid, true, nullptr},
        {"/Dev2/PFI0", "PXI_Trig7", "SYNCCLKFULLSPEED", 0, kSrcTerminalInvalid, true, nullptr},
        // Another board's clock line is no source of this board.
        {"/Dev2/PXI_Clk10", "PFI2", "SyncClkFullSpeed", 0, 0, true,
         kFullSpeedAttributes},
        {"/Dev2/PFI0", "PFI1", "SyncClkFullSpeed", 0, 0, true,
         kFullSpeedAttributes},
        // Without a full-speed clock the update edge is not looked at.
        {"PFI0", "PXI_Trig1", nullptr, 1, 0, true, "lifetime=1; constraints{inversionNeeded=false}"},
        {"PXI_Trig0", "PFI0", "syncclkasync", 0, 0, true, "lifetime=1; constraints{inversionNeeded=false}"},
        {"PXI_Trig2", "PXI_Trig3", "", 0, 0, true, "lifetime=1; constraints{inversionNeeded=false}"},
    };
    // Routes made by earlier rows stay in place, so each row that succeeds uses a destination of
    // its own.
    for (const auto& c : cases) {
        const std::string label = std::string(c.src) + " -> " + c.dest + " " + (c.syncClock ? c.syncClock : "NULL");
        meroStandIn::clearCalls();
        // Invert is 0 in every row, which is why the expected attributes say inversionNeeded=false
        // throughout.
        const Failure failure =
            catchFailure([&] { session->connectTrigTerminals(c.src, c.dest, c.syncClock, 0, c.updateEdge); });
        // The route library's own refusal comes from the route it was asked for.
        const bool refusedByLibrary = c.status == kSameTerminal;
        // A refusal by the library still counts as one calculateRoute call, whereas a refusal by
        // the session after making the attributes must count none.
        const bool routeAsked = c.status == 0 || refusedByLibrary;
        if (c.status == 0) {
            EXPECT_FALSE(failure.raised) << label << ": " << failure.json;
        } else if (refusedByLibrary) {
            // expectFixedFailure does not fit here: the failure carries the library's debug data
            // and names calculateRoute, not the session's own method.
            EXPECT_EQ(static_cast<uint32_t>(failure.code), c.status) << label << ": " << failure.json;
            EXPECT_EQ(failure.text("qxmeroapi_debug.func"), "calculateRoute") << label;
        } else {
            expectFixedFailure(failure, c.status, "connectTrigTerminals");
        }
        const Calls calls = meroStandIn::calls();
        if (!c.libraryReached) {
            EXPECT_TRUE(calls.empty()) << label;
            // The remaining checks look at the first and last call, which an empty log does not
            // have.
            continue;
        }
        ASSERT_FALSE(calls.empty()) << label;
        EXPECT_EQ(calls.front(), "RouteAttributes_new()") << label;
        // Holds for refused rows too: whichever check fails after the attributes were made,
        // destroying them is the last thing the library sees.
        EXPECT_THAT(calls.back(), testing::StartsWith("RouteAttributes_destroy(")) << label;
        EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), routeAsked ? 1u : 0u) << label;
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u) << label;
        if (c.status == 0) {
            const std::string src = session->getFullTerminalName(c.src);
            const std::string dest = session->getFullTerminalName(c.dest);
            EXPECT_EQ(meroStandIn::immediateRouteAttributes(immediate, src.c_str(), dest.c_str()), c.attributes)
                << label;
        }
    }
}

// Fixes the whole sequence for the richest case: lifetime, inversion constraint, clock modifier,
// route, destruction. The attributes have to be complete before calculateRoute takes them and must
// outlive that call.
TEST_F(RoutingTest, AFullSpeedTriggerRouteAsksForItsAttributesInOrder)
{
    // Invert is 5 rather than 1, to show that the value reaches the constraint as a plain true.
    session->connectTrigTerminals("/Dev2/PFI0", "PFI1", "SyncClkFullSpeed", 5, 0);
    Calls expected = attributesMade(1);
    expected.insert(expected.end(),
                    {"RouteAttributes_getConstraints(attributes#1)",
                     "RouteConstraints_setBoolConstraint(constraints#1, \"inversionNeeded\", true)",
                     "RouteAttributes_getDestinationRequiredModifiers(attributes#1)",
                     "RouteModifiers_setStringModifier(destinationRequiredModifiers#1, \"ZOVa410(V)/SyncClk\", "
                     "\"SyncClkFullSpeed\")",
                     onImmediate("calculateRoute", "\"/Dev2/PFI0\", \"/Dev1/PFI1\", attributes#1"),
                     "RouteAttributes_destroy(attributes#1)"});
    // Compares the complete log, so an additional, missing or reordered call fails the test.
    EXPECT_EQ(meroStandIn::calls(), expected);
    // Any non-zero invert asks for the inversion.
    EXPECT_EQ(meroStandIn::immediateRouteAttributes(immediate, "/Dev2/PFI0", "/Dev1/PFI1"),
              "lifetime=1; constraints{inversionNeeded=true}; "
              "destinationRequiredModifiers{ZOVa410(V)/SyncClk=SyncClkFullSpeed}");
}

// A clock connect shares the refusal of two foreign ends with the trigger connect, but sets
// neither constraint nor modifier.
TEST_F(RoutingTest, ClockConnectionsCarryOnlyTheLifetime)
{
    expectFixedFailure(catchFailure([&] { session->connectClkTerminals("/Dev2/PFI0", "/Dev3/PFI0"); }),
                       kInvParameter, "connectClkTerminals");
    EXPECT_TRUE(meroStandIn::calls().empty());

    // The board's own PXI_Clk10 is a valid source here, although a full-speed trigger connect
    // refuses it.
    session->connectClkTerminals("PXI_Clk10", "/Dev2/PXI_Clk10");
    // The object is number 1 although a connect was refused before, since that one made no
    // attributes.
    Calls expected = attributesMade(1);
    expected.insert(expected.end(),
                    {onImmediate("calculateRoute", "\"/Dev1/PXI_Clk10\", \"/Dev2/PXI_Clk10\", attributes#1"),
                     "RouteAttributes_destroy(attributes#1)"});
    EXPECT_EQ(meroStandIn::calls(), expected);
    EXPECT_EQ(meroStandIn::immediateRouteAttributes(immediate, "/Dev1/PXI_Clk10", "/Dev2/PXI_Clk10"), "lifetime=1");

    // Equal ends are for the route library to refuse.
    const Failure same = catchFailure([&] { session->connectClkTerminals("PFI0", "PFI0"); });
    // This is kSameTerminal as a signed number. The trigger connect refuses the same pair itself
    // with kInvParameter, before any library call.
    EXPECT_EQ(same.code, -89106);
    EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
}

// Fails each library step in turn and checks that the code arrives unchanged, that no route is
// left and that the attributes are destroyed exactly when they came into being. If
// RouteAttributes_new itself fails, there is no object and so no destroy call.
TEST_F(RoutingTest, LibraryFailuresPassOnAndTheAttributesAreDestroyed)
{
    // The setStringModifier row has to name SyncClkFullSpeed, as without that clock the modifier
    // is not set and the injected failure would not be met.
    const struct {
        const char* entryPoint;
        std::function<void()> connect;
        bool attributesMade;
    } cases[] = {
        {"RouteAttributes_new", [&] { session->connectTrigTerminals("PFI0", "PFI1", nullptr, 0, 0); }, false},
        {"RouteAttributes_setLifetime", [&] { session->connectTrigTerminals("PFI0", "PFI1", nullptr, 0, 0); }, true},
        {"RouteConstraints_setBoolConstraint",
         [&] { session->connectTrigTerminals("PFI0", "PFI1", nullptr, 0, 0); },
         true},
        {"RouteModifiers_setStringModifier",
         [&] { session->connectTrigTerminals("PFI0", "PFI1", "SyncClkFullSpeed", 0, 0); },
         true},
        {"calculateRoute", [&] { session->connectTrigTerminals("PFI0", "PFI1", nullptr, 0, 0); }, true},
        {"calculateRoute", [&] { session->connectClkTerminals("PFI0", "PFI1"); }, true},
    };
    for (const auto& c : cases) {
        meroStandIn::clearCalls();
        // An injected failure must not outlast its row: the second row fails in setLifetime and
        // needs RouteAttributes_new to work again.
        meroStandIn::injectFailure(c.entryPoint, kRouteFailure);
        const Failure failure = catchFailure(c.connect);
        ASSERT_TRUE(failure.raised) << c.entryPoint;
        EXPECT_EQ(failure.code, kRouteFailure) << c.entryPoint;
        EXPECT_EQ(failure.text("qxmeroapi_debug.func"), c.entryPoint);
        // Exactly one destroy is expected, so both a forgotten and a repeated one fail here.
        EXPECT_EQ(meroStandIn::callsTo("RouteAttributes_destroy"), c.attributesMade ? 1u : 0u) << c.entryPoint;
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u) << c.entryPoint;
        EXPECT_EQ(meroStandIn::routeCount(immediate), 0u) << c.entryPoint;
    }
    // Read once after the loop and thus covers the failure paths of all rows together.
    EXPECT_EQ(meroStandIn::invalidObjectCalls(), 0u);
}

// The two ends choose among four removals: no wildcard removes one route, a wildcard destination
// all from the source, a wildcard source all to the destination, and two wildcards all on the
// device. The wildcard matches in any case. No route exists in this test, so the disconnects also
// have to succeed with nothing to remove.
TEST_F(RoutingTest, DisconnectsMapTheWildcardToTheirRemovals)
{
    const struct {
        const char* src;
        const char* dest;
        std::string call;
    } cases[] = {
        {"PFI0", "PFI1", onImmediate("destroyImmediateRoute", "\"/Dev1/PFI0\", \"/Dev1/PFI1\"")},
        {"allconnected", "ALLCONNECTED", onImmediate("destroyImmediateRoutesOnDevice", "\"Dev1\"")},
        {"PFI0", "AllConnected", onImmediate("destroyImmediateRoutesFromSource", "\"/Dev1/PFI0\"")},
        {"/Dev2/PFI0", "allConnected", onImmediate("destroyImmediateRoutesFromSource", "\"/Dev2/PFI0\"")},
        {"AllConnected", "PXI_Trig2", onImmediate("destroyImmediateRoutesToDest", "\"/Dev1/PXI_Trig2\"")},
        // Only the bare name at full length is the wildcard.
        {"/Dev1/AllConnected", "PFI1",
         onImmediate("destroyImmediateRoute", "\"/Dev1/AllConnected\", \"/Dev1/PFI1\"")},
    };
    for (const auto& c : cases) {
        meroStandIn::clearCalls();
        session->disconnectTrigTerminals(c.src, c.dest);
        // A list of one element: a disconnect makes this single call and no attributes.
        EXPECT_EQ(meroStandIn::calls(), Calls{c.call}) << c.src << " " << c.dest;
        meroStandIn::clearCalls();
        // The clock disconnect gives the same call for these rows, because none has the bare
        // PXI_Clk10 as its destination.
        session->disconnectClkTerminals(c.src, c.dest);
        EXPECT_EQ(meroStandIn::calls(), Calls{c.call}) << "clock " << c.src << " " << c.dest;
    }
}

// Checks the effect instead of the call text: of three routes, the two from PFI0 go and the one
// from PFI2 stays until both ends are wildcards.
TEST_F(RoutingTest, WildcardDisconnectsRemoveTheMatchingImmediateRoutes)
{
    session->connectTrigTerminals("PFI0", "PFI1", nullptr, 0, 0);
    session->connectTrigTerminals("PFI0", "PXI_Trig2", nullptr, 0, 0);
    session->connectTrigTerminals("PFI2", "PXI_Trig3", nullptr, 0, 0);
    session->disconnectTrigTerminals("PFI0", "AllConnected");
    EXPECT_FALSE(hasRoute("/Dev1/PFI0", "/Dev1/PFI1"));
    EXPECT_FALSE(hasRoute("/Dev1/PFI0", "/Dev1/PXI_Trig2"));
    EXPECT_TRUE(hasRoute("/Dev1/PFI2", "/Dev1/PXI_Trig3"));
    session->disconnectTrigTerminals("AllConnected", "AllConnected");
    EXPECT_EQ(meroStandIn::routeCount(immediate), 0u);
}

// disconnectClkTerminals turns a bare PXI_Clk10 destination, in any case, into
// "/Dev1/PXI_Clk10_In". The first row shows that the same name as source is kept. A name with its
// device, or a longer one such as PXI_Clk100, is not replaced.
TEST_F(RoutingTest, OnlyTheBareClockNameIsTheClockInput)
{
    const struct {
        const char* src;
        const char* dest;
        const char* destroyed;
    } cases[] = {
        {"PXI_Clk10", "pxi_clk10", "\"/Dev1/PXI_Clk10\", \"/Dev1/PXI_Clk10_In\""},
        {"PFI0", "PXI_CLK10", "\"/Dev1/PFI0\", \"/Dev1/PXI_Clk10_In\""},
        {"PFI0", "/Dev1/PXI_Clk10", "\"/Dev1/PFI0\", \"/Dev1/PXI_Clk10\""},
        {"PFI0", "PXI_Clk100", "\"/Dev1/PFI0\", \"/Dev1/PXI_Clk100\""},
    };
    for (const auto& c : cases) {
        meroStandIn::clearCalls();
        session->disconnectClkTerminals(c.src, c.dest);
        EXPECT_EQ(meroStandIn::calls(), Calls{onImmediate("destroyImmediateRoute", c.destroyed)}) << c.dest;
    }
    // Neither the trigger disconnect nor the clock connect replaces it.
    meroStandIn::clearCalls();
    session->disconnectTrigTerminals("PFI0", "PXI_Clk10");
    EXPECT_EQ(meroStandIn::calls(),
              Calls{onImmediate("destroyImmediateRoute", "\"/Dev1/PFI0\", \"/Dev1/PXI_Clk10\"")});
    session->connectClkTerminals("PFI0", "PXI_Clk10");
    EXPECT_TRUE(hasRoute("/Dev1/PFI0", "/Dev1/PXI_Clk10"));
}

// A NULL name on either side gives the invalid-terminal status. The row with AllConnected and NULL
// shows that a wildcard source does not spare the destination its check.
TEST_F(RoutingTest, NullNamesAreNoTerminalAndFailBeforeTheLibrary)
{
    const std::function<void()> calls[] = {
        [&] { session->connectTrigTerminals(nullptr, "PFI1", nullptr, 0, 0); },
        [&] { session->connectTrigTerminals("PFI0", nullptr, nullptr, 0, 0); },
        [&] { session->connectClkTerminals(nullptr, "PFI1"); },
        [&] { session->connectClkTerminals("PFI0", nullptr); },
        [&] { session->disconnectTrigTerminals(nullptr, "PFI1"); },
        [&] { session->disconnectTrigTerminals("PFI0", nullptr); },
        [&] { session->disconnectTrigTerminals("AllConnected", nullptr); },
        [&] { session->disconnectClkTerminals(nullptr, "PXI_Clk10"); },
        [&] { session->disconnectClkTerminals("PFI0", nullptr); },
    };
    for (const auto& call : calls) {
        // apiFrame turns what the call throws into a status. A call that throws nothing would
        // return VI_SUCCESS and fail the comparison.
        EXPECT_EQ(tamsa::apiFrame([&] {
                      call();
                      return VI_SUCCESS;
                  }),
                  tamsaerr_terminalInvalid);
    }
    // The log is not cleared between the calls, so this one check covers all of them.
    EXPECT_TRUE(meroStandIn::calls().empty());
}

// The disconnects add no failure of their own: code and function name are those of the library
// call that failed.
TEST_F(RoutingTest, DisconnectFailuresAreTheLibrarys)
{
    meroStandIn::injectFailure("destroyImmediateRoutesOnDevice", kRouteFailure);
    const Failure failure = catchFailure([&] { session->disconnectTrigTerminals("AllConnected", "AllConnected"); });
    EXPECT_EQ(failure.code, kRouteFailure);
    EXPECT_EQ(failure.text("qxmeroapi_debug.func"), "destroyImmediateRoutesOnDevice");
}

}  // namespace
