// The sync-clock routes of a 220T session against what the module reads
// back, on the simulated router and the route-manager stand-in: after a
// reset the module selects its power-on source PXI_Clk10 again, so the
// routes made for the sources of before must go with it, and every later
// change must work as on a fresh module, also with a route manager that
// refuses to remove a route that does not exist. A change that fails half
// way still leaves the routes as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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
