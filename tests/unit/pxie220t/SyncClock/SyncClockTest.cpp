// The routing expert's sync-clock source change as one timeline of remote
// calls and route-library calls: privileges, the current source read, the
// two route changes, the selection register, and the undo of the route
// changes when a later step fails (also when the undo fails itself). Then
// the counter-reset terminal, the two routing registers and the PFI flags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxie220t/RouteAdditionGuard.h"
#include "pxie220t/RouteRemovalGuard.h"
#include "pxie220t/RoutingExpert.h"
#include "unit/api/printOnly/PrintCapture.h"
#include "unit/pxie220t/ExpertBench.h"
#include <tamsa.h>

namespace {

using expertbench::expectFailure;
using expertbench::kDevice;
using expertbench::kFirstSession;
using expertbench::kPath;
using expertbench::thrownCode;
using tamsa::pxie220t::RoutingExpert;
using testing::Return;
using Lines = std::vector<std::string>;

constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
const std::string imm = std::to_string(kFirstSession);

// Timelines are compared as exact text, so these builders must spell a call just as the log does:
// writeSource(1, 122) gives "0x200103(1, 122)", with the arguments in decimal.
std::string acquire(uint32_t privilege) { return "0x200301(" + std::to_string(privilege) + ")"; }
std::string release(uint32_t privilege) { return "0x200302(" + std::to_string(privilege) + ")"; }
std::string readSource(uint32_t which) { return "0x200104(" + std::to_string(which) + ")"; }
std::string writeSource(uint32_t which, uint32_t id) {
    return "0x200103(" + std::to_string(which) + ", " + std::to_string(id) + ")";
}
std::string removeRoute(const std::string& source, const std::string& destination) {
    return "destroyImmediateRoute(" + imm + ", \"" + source + "\", \"" + destination + "\")";
}
// The calls that make a sync-clock route with the k-th attribute object.
Lines makeRoute(const std::string& source, const std::string& destination, int k, bool calculated = true) {
    // The number runs on for the whole test and clear() does not reset it. After routeClk10ToRear
    // has used object 1, the new route takes 2 and a remade old one takes 3.
    const std::string a = "attributes#" + std::to_string(k);
    Lines lines{"RouteAttributes_new()",
                "RouteAttributes_setLifetime(" + a + ", 1)",
                "RouteAttributes_getConstraints(" + a + ")",
                "RouteConstraints_setBoolConstraint(constraints#" + std::to_string(k) + ", \"inversionNeeded\", false)",
                "calculateRoute(" + imm + ", \"" + source + "\", \"" + destination + "\", " + a + ")",
                "RouteAttributes_destroy(" + a + ")"};
    if (!calculated) lines.erase(lines.begin() + 4);
    return lines;
}
Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The reads of a change's start: privileges 0 and 1 (and 2), then the
// current source under privilege 0 once more.
Lines changeStart(uint32_t which, bool dds = false) {
    // Privilege 0 is held twice during the read. The release at the end gives back the inner
    // level, and the outer one stays until changeEnd.
    Lines lines{acquire(0), acquire(1)};
    if (dds) lines.push_back(acquire(2));
    return join({lines, {acquire(0), readSource(which), release(0)}});
}
Lines changeEnd(bool dds = false) {
    Lines lines;
    if (dds) lines.push_back(release(2));
    return join({lines, {release(1), release(0)}});
}

// The expert takes and returns names without the device, while the route library is given the full
// form, so "PXI_Clk10" in a setter shows up as "/Dev1/PXI_Clk10" in the timeline.
constexpr char kClk10[] = "/Dev1/PXI_Clk10";
constexpr char kClk100[] = "/Dev1/PXIe_Clk100";
constexpr char kRear[] = "/Dev1/_RearSyncClk";
constexpr char kFront[] = "/Dev1/_FrontSyncClk";

class SyncClockTest : public expertbench::ExpertBench {
protected:
    void SetUp() override {
        ExpertBench::SetUp();
        expert = std::make_unique<RoutingExpert>(&proxy, &manager, mero.get(), kDevice);
        manager.routing = expert.get();
        mero->clear();
    }
    void TearDown() override {
        // These two checks run after each test, so a path that throws must also destroy its
        // attribute objects and give back its privileges.
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
        EXPECT_TRUE(noPrivilegeHeld());
        expert.reset();
        ExpertBench::TearDown();
    }
    // The route the power-on source PXI_Clk10 keeps to the rear sync clock.
    void routeClk10ToRear() {
        // The source register starts at 121, PXI_Clk10, but no route exists yet. Without this one
        // a change would find nothing to remove and the undo nothing to bring back.
        expert->_ConnectSyncClockRoute("PXI_Clk10", "_RearSyncClk");
        mero->clear();
    }
    bool routed(const char* source, const char* destination) {
        return meroStandIn::hasImmediateRoute(kFirstSession, source, destination);
    }

    std::unique_ptr<RoutingExpert> expert;
};

TEST_F(SyncClockTest, TheSameSourceInAnotherCaseChangesNothing) {
    // 124 is the id of Oscillator. The setter compares only after taking its privileges and
    // reading the register, hence a full start and end with nothing between them.
    setReg(0x200104, 0, 124);
    expert->SetFrontSyncClockSource("oscillator");
    EXPECT_EQ(mero->timeline(), join({changeStart(0), changeEnd()}));
    EXPECT_EQ(reg(0x200104, 0), 124u);
}

TEST_F(SyncClockTest, AChangeRemovesTheOldRouteMakesTheNewOneThenWritesTheSelection) {
    routeClk10ToRear();
    expert->SetRearSyncClockSource("PXIe_Clk100");
    // The old route has to go first, since both end in the same terminal. The register comes last,
    // so it names the new source only once its route exists.
    EXPECT_EQ(mero->timeline(), join({changeStart(1), {removeRoute(kClk10, kRear)}, makeRoute(kClk100, kRear, 2),
                                      {writeSource(1, 122)}, changeEnd()}));
    EXPECT_EQ(reg(0x200104, 1), 122u);
    EXPECT_FALSE(routed(kClk10, kRear));
    EXPECT_EQ(meroStandIn::immediateRouteAttributes(kFirstSession, kClk100, kRear),
              "lifetime=1; constraints{inversionNeeded=false}");
    EXPECT_EQ(expert->GetRearSyncClockSource(), "PXIe_Clk100");
    EXPECT_EQ(expert->GetFrontSyncClockSource(), "PXI_Clk10");
}

TEST_F(SyncClockTest, AFailedSelectionWriteUndoesBothRouteChanges) {
    routeClk10ToRear();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200103, 0, kDriverError, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { expert->SetRearSyncClockSource("PXIe_Clk100"); }), kDriverError);
    // The new route goes first, so the old one finds its terminal free.
    EXPECT_EQ(mero->timeline(),
              join({changeStart(1), {removeRoute(kClk10, kRear)}, makeRoute(kClk100, kRear, 2),
                    {writeSource(1, 122), removeRoute(kClk100, kRear)}, makeRoute(kClk10, kRear, 3), changeEnd()}));
    // The refused write is in the timeline because a call is logged even when it fails, yet the
    // register keeps its old 121.
    EXPECT_EQ(reg(0x200104, 1), 121u);
    EXPECT_TRUE(routed(kClk10, kRear));
    EXPECT_FALSE(routed(kClk100, kRear));
}

TEST_F(SyncClockTest, AFailedRouteAdditionMakesTheOldRouteAgain) {
    routeClk10ToRear();
    // The failure is spent on the first calculateRoute, the new route's, so the second one, which
    // brings the old route back, succeeds.
    meroStandIn::injectFailure("calculateRoute", -89137);
    EXPECT_EQ(thrownCode([&] { expert->SetRearSyncClockSource("PXIe_Clk100"); }), -89137);
    // No removal of the new route appears, because it was never made, and attribute object 2 is
    // destroyed although its route failed.
    EXPECT_EQ(mero->timeline(), join({changeStart(1), {removeRoute(kClk10, kRear)}, makeRoute(kClk100, kRear, 2),
                                      makeRoute(kClk10, kRear, 3), changeEnd()}));
    EXPECT_TRUE(routed(kClk10, kRear));
    EXPECT_EQ(reg(0x200104, 1), 121u);
}

TEST_F(SyncClockTest, AFailedRouteRemovalChangesNothing) {
    routeClk10ToRear();
    meroStandIn::injectFailure("destroyImmediateRoute", -89131);
    EXPECT_EQ(thrownCode([&] { expert->SetRearSyncClockSource("PXIe_Clk100"); }), -89131);
    // With the removal refused, the old route still stands; the change stops before it asks for a
    // new route and has nothing to put back.
    EXPECT_EQ(mero->timeline(), join({changeStart(1), {removeRoute(kClk10, kRear)}, changeEnd()}));
    EXPECT_TRUE(routed(kClk10, kRear));
}

TEST_F(SyncClockTest, UndoFailuresAreDroppedAndTheFirstFailureIsReported) {
    routeClk10ToRear();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200103, 0, kDriverError, 0, 1), 0);
    // The third argument lets that many calls through first. The first removal is the old route's
    // and succeeds; the second, in the undo, fails. calculateRoute likewise succeeds for the new
    // route and fails for the old one.
    meroStandIn::injectFailure("destroyImmediateRoute", -89168, 1);  // the new route's removal
    meroStandIn::injectFailure("calculateRoute", -89140, 1);         // the old route's return
    PrintCapture debug;
    EXPECT_EQ(thrownCode([&] { expert->SetRearSyncClockSource("PXIe_Clk100"); }), kDriverError);
    EXPECT_EQ(mero->timeline(),
              join({changeStart(1), {removeRoute(kClk10, kRear)}, makeRoute(kClk100, kRear, 2),
                    {writeSource(1, 122), removeRoute(kClk100, kRear)}, makeRoute(kClk10, kRear, 3), changeEnd()}));
    // What the undo could not restore stays as it is.
    EXPECT_TRUE(routed(kClk100, kRear));
    EXPECT_FALSE(routed(kClk10, kRear));
    const std::vector<std::string> lines = debug.messages();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    // rfind with position 0 matches at the start alone, so the text after the code is left open.
    // The order of the two lines is the order of the undo.
    EXPECT_EQ(lines[0].rfind("removing the route PXIe_Clk100 to _RearSyncClk failed with -89168: ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("making again the route PXI_Clk10 to _RearSyncClk failed with -89140: ", 0), 0u)
        << lines[1];
}

TEST_F(SyncClockTest, AGuardLeftUndismissedOnANormalExitNeverThrows) {
    // Skip none and fail without limit: the failure must still be in force for the removal guard
    // at the end of the test.
    meroStandIn::injectFailure("destroyImmediateRoute", -89168, 0, -1);
    PrintCapture debug;
    // The guard ends with its block and tries to take its route back. An exception leaving its
    // destructor would by default end the program, so the failure becomes one debug line and the
    // route stays.
    EXPECT_NO_THROW({ tamsa::pxie220t::RouteAdditionGuard addition(*expert, "PXI_Clk10", "_FrontSyncClk"); });
    EXPECT_TRUE(routed(kClk10, kFront));
    EXPECT_EQ(debug.lines().size(), 1u);
    // A dismissed guard undoes nothing.
    mero->clear();
    {
        tamsa::pxie220t::RouteAdditionGuard addition(*expert, "ClkIn", "_RearSyncClk");
        addition.dismiss();
    }
    EXPECT_EQ(mero->timeline(), makeRoute("/Dev1/ClkIn", kRear, 2));
    // A removal that fails leaves nothing to undo.
    EXPECT_EQ(thrownCode([&] { tamsa::pxie220t::RouteRemovalGuard removal(*expert, "ClkIn", "_RearSyncClk"); }),
              -89168);
    // The constructor threw, so no destructor ran to make the route again. The one call counted is
    // ClkIn's own addition after clear().
    EXPECT_EQ(meroStandIn::callsTo("calculateRoute"), 1u);
}

struct DdsCase {
    double frequencyHz;
    bool accepted;
};

TEST_F(SyncClockTest, TheDdsBecomesASourceOnlyAtAFrequencyASyncClockCanFollow) {
    // The accepted case comes last because it changes the register, which the refused ones expect
    // to find at 121.
    const DdsCase cases[] = {
        {0.0, false}, {250000000.0, false}, {std::numeric_limits<double>::quiet_NaN(), false}, {200000000.0, true}};
    for (const DdsCase& c : cases) {
        SCOPED_TRACE(c.frequencyHz);
        mero->clear();
        EXPECT_CALL(manager.clockGeneration, GetClockGenerationFrequencyHz()).WillOnce(Return(c.frequencyHz));
        if (!c.accepted) {
            expectFailure([&] { expert->SetFrontSyncClockSource("dds"); }, tamsaerr_ddsSyncClkComboInvalid,
                          "_SetSyncClockSource");
            // A refusal comes after privilege 2 is taken but before the current source is read: no
            // 0x200104 appears.
            EXPECT_EQ(mero->timeline(), (Lines{acquire(0), acquire(1), acquire(2), release(2), release(1), release(0)}));
            EXPECT_EQ(reg(0x200104, 0), 121u);
            continue;
        }
        // No route drives the front sync clock yet: none is removed.
        expert->SetFrontSyncClockSource("dds");
        EXPECT_EQ(mero->timeline(), join({changeStart(0, true), makeRoute("/Dev1/dds", kFront, 1),
                                          {writeSource(0, 123)}, changeEnd(true)}));
        EXPECT_EQ(expert->GetFrontSyncClockSource(), "DDS");
    }
}

TEST_F(SyncClockTest, NamesThatAreNoClockSourceFailBeforeAnyPrivilege) {
    // Being in the catalogue is not enough: PXI_Trig0 is a source but no clock source, and ClkOut
    // is a destination. The full name with its device is refused as well, and NULL must be caught
    // before it is made into a string.
    const char* const names[] = {"PXI_Trig0", "SyncClkFullSpeed", "", nullptr, "/Dev1/PXI_Clk10", "Bogus", "ClkOut"};
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "NULL");
        expectFailure([&] { expert->SetFrontSyncClockSource(name); }, tamsaerr_srcTerminalInvalid,
                      "_SetSyncClockSource");
        expectFailure([&] { expert->SetRearSyncClockSource(name); }, tamsaerr_srcTerminalInvalid,
                      "_SetSyncClockSource");
    }
    EXPECT_EQ(mero->timeline(), Lines{});
}

TEST_F(SyncClockTest, ARegisterHoldingAnUnknownIdFailsToBeNamed) {
    setReg(0x200104, 0, 200);
    expectFailure([&] { expert->GetFrontSyncClockSource(); }, tamsaerr_invParameter, "GetTerminalNameFromId");
    EXPECT_EQ(mero->timeline(), (Lines{acquire(0), readSource(0), release(0)}));
    mero->clear();
    // The valid new name does not help: the setter has to name the current source before it can
    // compare the two. The failure still releases the privileges, and nothing is written.
    expectFailure([&] { expert->SetFrontSyncClockSource("Oscillator"); }, tamsaerr_invParameter,
                  "GetTerminalNameFromId");
    EXPECT_EQ(mero->timeline(), join({changeStart(0), changeEnd()}));
    mero->clear();
    // 132 is the first id past the end of the catalogue; this read takes no privilege.
    setReg(0x200123, 0, 132);
    expectFailure([&] { expert->GetPxiTrigForResettingCounters(); }, tamsaerr_invParameter, "GetTerminalNameFromId");
    EXPECT_EQ(mero->timeline(), Lines{"0x200123()"});
}

TEST_F(SyncClockTest, ValidDdsSyncClockFrequencies) {
    // The accepted range is above 0 up to and including 200 MHz. nextafter gives the doubles right
    // next to the limit, -0.0 equals 0.0, and NaN is neither too low nor too high in a comparison,
    // so it has to be refused for not being inside the range.
    const DdsCase cases[] = {
        {1e-9, true},
        {1.0, true},
        {200000000.0, true},
        {std::nextafter(200000000.0, 0.0), true},
        {0.0, false},
        {-0.0, false},
        {-5.0, false},
        {200000000.5, false},
        {std::nextafter(200000000.0, 1e9), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
    };
    for (const DdsCase& c : cases) EXPECT_EQ(expert->IsValidDdsSyncClockFrequency(c.frequencyHz), c.accepted) << c.frequencyHz;
    EXPECT_EQ(mero->timeline(), Lines{});
}

struct CounterReset {
    const char* name;
    bool accepted;
    uint32_t id;
};

TEST_F(SyncClockTest, TheCounterResetTerminal) {
    const CounterReset cases[] = {
        {"", true, 0},
        {"pxi_trig2", true, 4},
        {"PXIe_DStarB", true, 73},
        {"PXIe_DStarC16", true, 72},
        {"PXI_Star16", true, 38},
        {"PFI_LVDS1", true, 18},
        {"PXI_Clk10", false, 0},
        {"PXIe_DStarA0", false, 0},
        {"GlobalSoftwareTrigger", false, 0},
        {"PFI_LVDS1_CrossPointOutput", false, 0},
        {"/Dev1/PXI_Trig2", false, 0},
        {"Bogus", false, 0},
        {nullptr, false, 0},
    };
    for (const CounterReset& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "NULL");
        // 7 is not among the ids the accepted cases write, so a register left alone and one
        // written can be told apart.
        setReg(0x200123, 0, 7);
        mero->clear();
        if (c.accepted) {
            expert->SetPxiTrigForResettingCounters(c.name);
            EXPECT_EQ(mero->timeline(), Lines{"0x200122(" + std::to_string(c.id) + ")"});
            EXPECT_EQ(reg(0x200123), c.id);
        } else {
            expectFailure([&] { expert->SetPxiTrigForResettingCounters(c.name); }, tamsaerr_invParameter,
                          "SetPxiTrigForResettingCounters");
            EXPECT_EQ(mero->timeline(), Lines{});
            EXPECT_EQ(reg(0x200123), 7u);
        }
    }
    // 0 reads back as the empty name, the one that writes 0, although the catalogue has no such id
    // and would throw for it.
    const std::pair<uint32_t, const char*> readBack[] = {{0, ""}, {4, "PXI_Trig2"}, {73, "PXIe_DStarB"}};
    for (const auto& [id, name] : readBack) {
        setReg(0x200123, 0, id);
        EXPECT_EQ(expert->GetPxiTrigForResettingCounters(), name);
    }
}

struct RegisterCase {
    const char* what;
    std::function<uint32_t(RoutingExpert&)> operation;
    uint32_t registerId;  // the read call's id, which names the register
    uint32_t result;
    Lines timeline;
};

TEST_F(SyncClockTest, TheRoutingRegistersAreReachedUnderPrivilege0) {
    // The comma expression calls the setter and then yields the written value, which lets reads
    // and writes share one signature. A write goes to the id one below its read: 0x200105 sets
    // what 0x200106 returns.
    const RegisterCase cases[] = {
        {"write 1150202", [](RoutingExpert& e) { return e.SetAttribute1150202(5), 5u; }, 0x200106, 5,
         {acquire(0), "0x200105(5)", release(0)}},
        {"write 1150203", [](RoutingExpert& e) { return e.SetAttribute1150203(0xFFFFFFFFu), 0xFFFFFFFFu; }, 0x200108,
         0xFFFFFFFFu, {acquire(0), "0x200107(4294967295)", release(0)}},
        {"read 1150202", [](RoutingExpert& e) { return e.GetAttribute1150202(); }, 0x200106, 0x89ABCDEFu,
         {acquire(0), "0x200106()", release(0)}},
        {"read 1150203", [](RoutingExpert& e) { return e.GetAttribute1150203(); }, 0x200108, 0x12345678u,
         {acquire(0), "0x200108()", release(0)}},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.what);
        setReg(c.registerId, 0, c.result);
        mero->clear();
        EXPECT_EQ(c.operation(*expert), c.result);
        EXPECT_EQ(reg(c.registerId), c.result);
        EXPECT_EQ(mero->timeline(), c.timeline);
    }
    // A failed call still releases the privilege.
    mero->clear();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200108, 0, kDriverError, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { expert->GetAttribute1150203(); }), kDriverError);
    EXPECT_EQ(mero->timeline(), (Lines{acquire(0), "0x200108()", release(0)}));
}

TEST_F(SyncClockTest, ThePfiFlagsTakeNoPrivilegeAndReadAsBool) {
    expert->SetTerminalFlag(12, true);
    // 12 is a terminal id, here PFI2, and not a PFI number. The register is named by its read call
    // 0x20011b, though 0x20011c writes it.
    EXPECT_EQ(reg(0x20011b, 12), 1u);
    expert->SetTerminalFlag(12, false);
    EXPECT_EQ(reg(0x20011b, 12), 0u);
    // 0x80 must read as true too: what counts is a non-zero value, not the value 1 or the lowest
    // bit.
    setReg(0x20011b, 13, 0x80);
    EXPECT_TRUE(expert->GetTerminalFlag(13));
    EXPECT_FALSE(expert->GetTerminalFlag(12));
    EXPECT_EQ(mero->timeline(), (Lines{"0x20011c(12, 1)", "0x20011c(12, 0)", "0x20011b(13)", "0x20011b(12)"}));
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011b, EIO, 0, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { expert->GetTerminalFlag(13); }), -52024);
}

}  // namespace
