// The sync-clock routes of a 220T session against what the module reads
// back, on the simulated router and the route-manager stand-in: after a
// reset the module selects its power-on source PXI_Clk10 again, so the
// routes made for the sources of before must go with it, and every later
// change must work as on a fresh module, also with a route manager that
// refuses to remove a route that does not exist. A change that fails half
// way still leaves the routes as they were. With two sessions of the
// module, either one's change or reset replaces or removes the route that
// feeds a terminal, whichever made it; a disconnect forgets only its own
// session's routes, and a session that closes while the other's change
// removes its route ends that route only after the change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "unit/pxie220t/Session/SessionBench.h"
#include <tamsa.h>

namespace {

using sessionbench::kPath;
using sessionbench::thrownCode;
using Names = std::vector<std::string>;

constexpr ViAttr kSourceAttributes[] = {1150200, 1150201};  // front, rear
constexpr ViAttr kClockGenerationFrequency = 1150400;
constexpr const char* kSyncClockTerminals[] = {"_FrontSyncClk", "_RearSyncClk"};
constexpr const char* kPowerOnSource = "PXI_Clk10";
const Names kSources = {"PXI_Clk10", "PXIe_Clk100", "ClkIn", "DDS", "Oscillator"};
// A generation frequency at which the DDS may drive a sync clock.
constexpr double kDdsHz = 10e6;

std::string onDevice(const std::string& terminal) { return "/Dev1/" + terminal; }

class SyncClockRoutes : public sessionbench::SessionBench {
protected:
    void SetUp() override {
        SessionBench::SetUp();
        keepStandInLoaded();
    }

    // A module and a route manager as after power-on; with strictRemoval
    // the manager refuses to remove an immediate route that does not exist.
    void powerOn(bool strictRemoval) {
        session.reset();
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        meroStandIn::reset();
        meroStandIn::sim<void(int32_t)>("sim_meroSetStrictRemoval")(strictRemoval ? 1 : 0);
        open();
        session->setAttributeViReal64("", kClockGenerationFrequency, kDdsHz);
    }

    void reset() {
        session->reset();
        // The module's reset stops the generation; the DDS needs it running.
        session->setAttributeViReal64("", kClockGenerationFrequency, kDdsHz);
    }

    void setSource(int which, const std::string& source) {
        session->setAttributeViString("", kSourceAttributes[which], source.c_str());
    }

    std::string source(int which) {
        std::string name;
        session->getAttributeViString("", kSourceAttributes[which], name);
        return name;
    }

    // The clock sources that the session's routes drive the sync-clock
    // terminal from.
    static Names routedTo(int which) {
        Names from;
        for (const std::string& candidate : kSources)
            if (meroStandIn::hasImmediateRoute(expertbench::kFirstSession, onDevice(candidate).c_str(),
                                               onDevice(kSyncClockTerminals[which]).c_str()))
                from.push_back(candidate);
        return from;
    }

    // Both sync clocks: the source the module reads back is the one routed
    // to its terminal; the power-on source may also have no route, as on a
    // fresh module. Nobody else holds the terminals.
    void expectRoutesAgree(const std::string& what) {
        for (int which : {0, 1}) {
            const std::string selected = source(which);
            const Names routes = routedTo(which);
            if (!(selected == kPowerOnSource && routes.empty())) {
                EXPECT_EQ(routes, Names{selected}) << what << ", " << kSyncClockTerminals[which];
            }
            const uint64_t holder = meroStandIn::terminalHeldBy(onDevice(kSyncClockTerminals[which]).c_str());
            EXPECT_TRUE(holder == 0 || holder == expertbench::kFirstSession) << what;
        }
    }
};

TEST_F(SyncClockRoutes, AfterAResetEveryChangeFromEverySourceToEveryOtherWorksAsOnAFreshModule) {
    for (const bool strictRemoval : {false, true}) {
        for (int which : {0, 1}) {
            for (const std::string& from : kSources) {
                for (const std::string& to : kSources) {
                    if (from == to) continue;
                    // Before the reset both clocks run from a third source.
                    std::string before;
                    for (const std::string& candidate : kSources)
                        if (candidate != kPowerOnSource && candidate != from && candidate != to) before = candidate;
                    const std::string what = std::string(strictRemoval ? "strict " : "") +
                                             kSyncClockTerminals[which] + " " + before + ", reset, " + from +
                                             " -> " + to;
                    powerOn(strictRemoval);
                    setSource(0, before);
                    setSource(1, before);
                    reset();
                    EXPECT_EQ(source(which), kPowerOnSource) << what;
                    EXPECT_EQ(routedTo(which), Names{}) << what << ": the routes of before are gone";
                    if (from != kPowerOnSource) {
                        EXPECT_EQ(thrownCode([&] { setSource(which, from); }), 0) << what;
                        EXPECT_EQ(source(which), from) << what;
                        expectRoutesAgree(what + ", first change");
                    }
                    EXPECT_EQ(thrownCode([&] { setSource(which, to); }), 0) << what;
                    EXPECT_EQ(source(which), to) << what;
                    EXPECT_EQ(routedTo(which), Names{to}) << what;
                    expectRoutesAgree(what);
                }
            }
        }
    }
}

TEST_F(SyncClockRoutes, TheFirstChangeAfterPowerOnRemovesNoRoute) {
    for (int which : {0, 1}) {
        for (const std::string& to : kSources) {
            if (to == kPowerOnSource) continue;
            const std::string what = std::string(kSyncClockTerminals[which]) + " " + to;
            powerOn(true);
            meroStandIn::clearCalls();
            EXPECT_EQ(thrownCode([&] { setSource(which, to); }), 0) << what;
            EXPECT_EQ(meroStandIn::callsTo("destroyImmediateRoute"), 0u) << what;
            EXPECT_EQ(routedTo(which), Names{to}) << what;
            expectRoutesAgree(what);
        }
    }
}

TEST_F(SyncClockRoutes, ThePowerOnSourceNeedsNoRouteAfterAResetAndGetsOneWhenChosenAgain) {
    // The item's own sequence: Oscillator, reset, then PXI_Clk10 again.
    powerOn(false);
    setSource(0, "Oscillator");
    session->connectTrigTerminals("PFI0", "PXI_Trig0", "", 0, 0);
    reset();
    EXPECT_TRUE(meroStandIn::hasImmediateRoute(expertbench::kFirstSession, "/Dev1/PFI0", "/Dev1/PXI_Trig0"))
        << "the reset removes the sync-clock routes only";
    setSource(0, "PXI_Clk10");
    EXPECT_EQ(reg(0x200104, 0), 121u);
    expectRoutesAgree("PXI_Clk10 after the reset");
    setSource(0, "PXIe_Clk100");
    EXPECT_EQ(routedTo(0), Names{"PXIe_Clk100"});
    setSource(0, "PXI_Clk10");
    EXPECT_EQ(routedTo(0), Names{"PXI_Clk10"});
}

TEST_F(SyncClockRoutes, AStaleRouteIsReplacedAlsoWhenTheModuleAlreadySelectsTheSource) {
    powerOn(true);
    setSource(0, "Oscillator");
    // The module is reset, but the route manager's reset is not completed,
    // so the reset ends before the routes of before are removed.
    meroStandIn::injectFailure("completeDeviceReset", -89140);
    EXPECT_EQ(thrownCode([&] { session->reset(); }), -89140);
    EXPECT_EQ(source(0), kPowerOnSource);
    EXPECT_EQ(routedTo(0), Names{"Oscillator"});
    setSource(0, kPowerOnSource);
    EXPECT_EQ(routedTo(0), Names{kPowerOnSource});
    expectRoutesAgree("the power-on source after the failed reset");
}

TEST_F(SyncClockRoutes, RoutesRemovedThroughTheRouteOperationsAreNotRemovedAgain) {
    const struct {
        const char* source;
        const char* destination;
    } removals[] = {
        {"AllConnected", "AllConnected"},
        {"AllConnected", "_FrontSyncClk"},
        {"Oscillator", "AllConnected"},
        {"oscillator", "/Dev1/_frontSyncClk"},
    };
    for (const auto& removal : removals) {
        const std::string what = std::string(removal.source) + " " + removal.destination;
        powerOn(true);
        setSource(0, "Oscillator");
        session->disconnectClkTerminals(removal.source, removal.destination);
        EXPECT_EQ(routedTo(0), Names{}) << what;
        EXPECT_EQ(thrownCode([&] { setSource(0, "PXIe_Clk100"); }), 0) << what;
        expectRoutesAgree(what);
    }
}

TEST_F(SyncClockRoutes, AChangeThatFailsAfterAResetLeavesTheRoutesAsTheyWere) {
    constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
    const std::function<void()> failSelectionWrite = [] {
        ASSERT_EQ(sim_220t_fail(kPath, 0x200103, 0, kDriverError, 0, 1), 0);
    };
    const std::function<void()> failNewRoute = [] { meroStandIn::injectFailure("calculateRoute", -89137); };
    const struct {
        const char* what;
        const char* sinceReset;  // the change made after the reset, if any
        std::function<void()> fault;
        int32_t code;
    } cases[] = {
        {"the selection write, first change", nullptr, failSelectionWrite, kDriverError},
        {"the new route, first change", nullptr, failNewRoute, -89137},
        {"the selection write", "ClkIn", failSelectionWrite, kDriverError},
        {"the new route", "ClkIn", failNewRoute, -89137},
        {"the old route's removal", "ClkIn", [] { meroStandIn::injectFailure("destroyImmediateRoute", -89168); },
         -89168},
    };
    for (const auto& c : cases) {
        powerOn(true);
        setSource(1, "Oscillator");
        reset();
        if (c.sinceReset != nullptr) setSource(1, c.sinceReset);
        const Names routesBefore = routedTo(1);
        const std::string sourceBefore = source(1);
        c.fault();
        EXPECT_EQ(thrownCode([&] { setSource(1, "PXIe_Clk100"); }), c.code) << c.what;
        EXPECT_EQ(routedTo(1), routesBefore) << c.what;
        EXPECT_EQ(source(1), sourceBefore) << c.what;
        expectRoutesAgree(c.what);
        EXPECT_TRUE(noPrivilegeHeld()) << c.what;
        // The next change goes through.
        EXPECT_EQ(thrownCode([&] { setSource(1, "PXIe_Clk100"); }), 0) << c.what;
        EXPECT_EQ(routedTo(1), Names{"PXIe_Clk100"}) << c.what;
    }
}

}  // namespace

namespace {

// Two sessions of the module, the bench's (A) and another (B), on a route
// manager that refuses to remove a route that does not exist. The routes
// to the sync-clock terminals are the module's: whichever session made
// one, a change or a reset of either removes it.
class TwoSessionsSyncClockRoutes : public SyncClockRoutes {
protected:
    static constexpr int A = 0;
    static constexpr int B = 1;

    void SetUp() override {
        SyncClockRoutes::SetUp();
        restart();
    }
    void TearDown() override {
        other.reset();
        SyncClockRoutes::TearDown();
    }

    void restart() {
        other.reset();
        powerOn(true);
        openInto(other);
    }

    tamsa::Pxie220tSession& by(int who) { return who == A ? *session : *other; }

    int32_t setSourceBy(int who, int which, const char* name) {
        return thrownCode([&] { by(who).setAttributeViString("", kSourceAttributes[which], name); });
    }

    int32_t resetBy(int who) {
        const int32_t code = thrownCode([&] { by(who).reset(); });
        // The module's reset stops the generation; the DDS needs it running.
        by(who).setAttributeViReal64("", kClockGenerationFrequency, kDdsHz);
        return code;
    }

    // The clock source of the route that feeds the sync-clock terminal,
    // whichever session made it; "" for none.
    static std::string feeding(int which) {
        const std::string terminal = onDevice(kSyncClockTerminals[which]);
        const uint64_t holder = meroStandIn::terminalHeldBy(terminal.c_str());
        if (holder == 0) return "";
        Names from;
        for (const std::string& candidate : kSources)
            if (meroStandIn::hasImmediateRoute(holder, onDevice(candidate).c_str(), terminal.c_str()))
                from.push_back(candidate);
        EXPECT_EQ(from.size(), 1u) << terminal << " held by " << holder;
        return from.empty() ? "<not a clock source>" : from.front();
    }

    // A route that feeds a terminal comes from the source its register shows.
    void expectRoutesAgreeWithTheRegisters(const std::string& what) {
        for (int which : {0, 1}) {
            const std::string from = feeding(which);
            if (!from.empty()) {
                EXPECT_EQ(from, source(which)) << what << ", " << kSyncClockTerminals[which];
            }
        }
    }

    std::unique_ptr<tamsa::Pxie220tSession> other;
};

TEST_F(TwoSessionsSyncClockRoutes, EachTerminalsRouteAgreesWithItsRegisterAfterEveryChangeAndResetOfEither) {
    enum Action { set, reset, reopen };
    const struct {
        int who;
        Action action;
        int which;
        const char* source;
        // The sources whose routes feed the terminals after the step.
        const char* front;
        const char* rear;
    } steps[] = {
        {A, set, 0, "Oscillator", "Oscillator", ""},
        {B, reset, 0, nullptr, "", ""},
        {B, set, 0, "PXIe_Clk100", "PXIe_Clk100", ""},
        {A, set, 0, "ClkIn", "ClkIn", ""},
        {B, set, 1, "DDS", "ClkIn", "DDS"},
        {A, reset, 0, nullptr, "", ""},
        // The power-on source, selected again, needs no route.
        {A, set, 1, "PXI_Clk10", "", ""},
        {B, set, 1, "Oscillator", "", "Oscillator"},
        {A, set, 1, "pxi_clk10", "", "PXI_Clk10"},
        {B, set, 0, "oscillator", "Oscillator", "PXI_Clk10"},
        {A, set, 0, "Oscillator", "Oscillator", "PXI_Clk10"},
        // B's routes end with its route session, and the module forgets them.
        {B, reopen, 0, nullptr, "", "PXI_Clk10"},
        {A, set, 0, "PXIe_Clk100", "PXIe_Clk100", "PXI_Clk10"},
        {B, set, 1, "ClkIn", "PXIe_Clk100", "ClkIn"},
        {B, reset, 0, nullptr, "", ""},
        {B, set, 0, "DDS", "DDS", ""},
    };
    int number = 0;
    for (const auto& step : steps) {
        std::string what = "step " + std::to_string(++number) + ": " + (step.who == A ? "A " : "B ");
        int32_t code = 0;
        switch (step.action) {
        case set:
            what += std::string(kSyncClockTerminals[step.which]) + " from " + step.source;
            code = setSourceBy(step.who, step.which, step.source);
            break;
        case reset:
            what += "resets";
            code = resetBy(step.who);
            break;
        case reopen:
            what += "closes and opens again";
            ASSERT_EQ(step.who, B);
            other.reset();
            openInto(other);
            break;
        }
        EXPECT_EQ(code, 0) << what;
        EXPECT_EQ(feeding(0), step.front) << what;
        EXPECT_EQ(feeding(1), step.rear) << what;
        expectRoutesAgreeWithTheRegisters(what);
        EXPECT_TRUE(noPrivilegeHeld()) << what;
    }
}

// A disconnect removes only the routes of its own session, and forgets
// only those: B's disconnect leaves A's Oscillator route known, so B's next
// change still replaces it. Only its maker can remove a route by name.
TEST_F(TwoSessionsSyncClockRoutes, ADisconnectForgetsOnlyTheSyncClockRoutesItsSessionMade) {
    constexpr int32_t kNoSuchRoute = -89131;
    const struct {
        const char* source;
        const char* destination;
        int32_t code;
    } removals[] = {
        {"AllConnected", "AllConnected", 0},
        {"AllConnected", "_FrontSyncClk", 0},
        {"Oscillator", "AllConnected", 0},
        {"Oscillator", "_FrontSyncClk", kNoSuchRoute},
    };
    for (const auto& removal : removals) {
        const std::string what = std::string("B disconnects ") + removal.source + " " + removal.destination;
        restart();
        ASSERT_EQ(setSourceBy(A, 0, "Oscillator"), 0) << what;
        EXPECT_EQ(thrownCode([&] { other->disconnectClkTerminals(removal.source, removal.destination); }),
                  removal.code)
            << what;
        EXPECT_EQ(feeding(0), "Oscillator") << what << ": A's route stays";
        EXPECT_EQ(setSourceBy(B, 0, "PXIe_Clk100"), 0) << what;
        EXPECT_EQ(feeding(0), "PXIe_Clk100") << what;
        expectRoutesAgreeWithTheRegisters(what);
        EXPECT_TRUE(noPrivilegeHeld()) << what;
    }
}

// B, the maker of the front sync clock's route, closes on another thread
// while A's change is about to remove that route through B's immediate
// session. B's routes end with that session only once the module has
// forgotten them, under the lock A's change holds, so A's removal finds
// the session still there. B then opens again and makes the route anew.
TEST_F(TwoSessionsSyncClockRoutes, TheMakerClosingWhileAnotherSessionChangesThatClockEndsItsRouteAfterTheChange) {
    // Long past the few calls a close makes before it waits for the lock.
    constexpr auto kCloseUnderWay = std::chrono::milliseconds(200);
    for (const char* made : {"Oscillator", "ClkIn"}) {
        const std::string what = std::string("B's route from ") + made;
        ASSERT_EQ(setSourceBy(B, 0, made), 0) << what;
        std::promise<void> sessionEnded;
        std::atomic<bool> closing{false};
        std::thread closer;
        sessionbench::recorder().hook = [&](const char* name) {
            const std::string call = name;
            if (call == "destroySession" && closing) {
                sessionEnded.set_value();
            } else if (call == "destroyImmediateRoute" && !closing.exchange(true)) {
                closer = std::thread([&] { other.reset(); });
                sessionEnded.get_future().wait_for(kCloseUnderWay);
            }
        };
        EXPECT_EQ(setSourceBy(A, 0, "PXIe_Clk100"), 0) << what;
        closer.join();
        sessionbench::recorder().hook = nullptr;
        EXPECT_TRUE(closing) << what << ": A's change removed no route";
        EXPECT_EQ(feeding(0), "PXIe_Clk100") << what;
        EXPECT_TRUE(noPrivilegeHeld()) << what;
        openInto(other);
    }
}

TEST_F(TwoSessionsSyncClockRoutes, AResetTriesEveryRemovalAndReportsTheFirstFailure) {
    constexpr int32_t kRemovalError = -89168;
    // The front terminal's route is removed first.
    const struct {
        int frontBy;
        int rearBy;
        int resetBy;
        uint32_t failing;  // 0 the front's removal, 1 the rear's
    } cases[] = {{A, B, B, 0}, {A, B, A, 1}, {A, A, A, 0}};
    const auto name = [](int who) { return who == A ? "A" : "B"; };
    for (const auto& c : cases) {
        const std::string what = std::string("front by ") + name(c.frontBy) + ", rear by " + name(c.rearBy) +
                                 ", reset by " + name(c.resetBy) + ", removal " + std::to_string(c.failing) +
                                 " fails";
        restart();
        ASSERT_EQ(setSourceBy(c.frontBy, 0, "Oscillator"), 0) << what;
        ASSERT_EQ(setSourceBy(c.rearBy, 1, "ClkIn"), 0) << what;
        meroStandIn::injectFailure("destroyImmediateRoute", kRemovalError, c.failing);
        EXPECT_EQ(resetBy(c.resetBy), kRemovalError) << what;
        const int kept = static_cast<int>(c.failing);
        EXPECT_EQ(feeding(kept), kept == 0 ? "Oscillator" : "ClkIn") << what;
        EXPECT_EQ(feeding(1 - kept), "") << what << ": the other route goes all the same";
        EXPECT_EQ(source(0), kPowerOnSource) << what;
        EXPECT_EQ(source(1), kPowerOnSource) << what;
        EXPECT_TRUE(noPrivilegeHeld()) << what;
        // The route kept is still known, so the next change replaces it.
        EXPECT_EQ(setSourceBy(A, kept, "PXIe_Clk100"), 0) << what;
        EXPECT_EQ(feeding(kept), "PXIe_Clk100") << what;
        expectRoutesAgreeWithTheRegisters(what);
    }
}

}  // namespace
