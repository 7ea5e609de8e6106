// The 220T session's own operations on the simulated router and the
// route-manager stand-in: reset between the route library's initiate and
// complete calls, and its clean-up from whichever step fails; the
// forwarded operations; the NULL checks; what it does not support; and
// its destruction order.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "unit/pxie220t/Session/SessionBench.h"
#include "unit/pxie220t/SimulatedRouter/RouterClient.h"
#include <tamsa.h>

namespace {

using sessionbench::expectFailure;
using sessionbench::kPath;
using sessionbench::thrownCode;
using Lines = std::vector<std::string>;

// The stand-in's handles after its reset: the routing expert's immediate
// session comes first, the reset's own route session second.
const std::string kResetSession = std::to_string(expertbench::kFirstSession + 1);

// Privileges are acquired in ascending order and released in descending order, each line being the
// call's code with the privilege in brackets.
const Lines kAcquireAll = {"0x200301(0)", "0x200301(1)", "0x200301(2)", "0x200301(3)"};
const Lines kReleaseAll = {"0x200302(3)", "0x200302(2)", "0x200302(1)", "0x200302(0)"};

// Flattens the parts in the order given, so that an expected timeline can be put together from the
// shared acquire and release lists and the steps between them.
Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class SessionOperations : public sessionbench::SessionBench {
protected:
    void SetUp() override {
        SessionBench::SetUp();
        keepStandInLoaded();
        open();
        sessionbench::clearTimeline();
    }
};

TEST_F(SessionOperations, ResetRunsBetweenTheRouteLibrarysInitiateAndCompleteUnderAllPrivileges) {
    session->reset();
    EXPECT_EQ(sessionbench::timeline(),
              join({kAcquireAll,
                    {"createSession()", "initiateDeviceReset(" + kResetSession + ", \"Dev1\")", "0x200201()",
                     "completeDeviceReset(" + kResetSession + ", \"Dev1\")", "destroySession(" + kResetSession + ")"},
                    kReleaseAll}));
    // Reads 1 after one reset call.
    EXPECT_EQ(reg(0x200201), 1u);
    EXPECT_EQ(meroStandIn::deviceResetCount("Dev1"), 1u);
    EXPECT_FALSE(meroStandIn::deviceResetting("Dev1"));
    EXPECT_TRUE(noPrivilegeHeld());
}

TEST_F(SessionOperations, AFailedResetStepEndsTheResetAndUndoesWhatWasMade) {
    constexpr int32_t kRouteError = -89140;
    // The unsigned constant does not fit a signed 32-bit code; the cast gives -1074118586, the
    // form in which the exception carries it.
    constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
    const std::string created = "createSession()";
    const std::string initiate = "initiateDeviceReset(" + kResetSession + ", \"Dev1\")";
    const std::string complete = "completeDeviceReset(" + kResetSession + ", \"Dev1\")";
    const std::string destroy = "destroySession(" + kResetSession + ")";
    // Declared outside the table because the first row's fault stores its file here and the loop
    // closes it; -1 means that no file is open.
    int other = -1;
    // Each row lists the calls up to the failing one, then the clean-up. Only what was obtained is
    // undone: a refused privilege 2 leaves 1 and 0 to release, and a failed createSession leaves
    // no route session to destroy. After a later failure the route session is destroyed before the
    // privileges go, and completeDeviceReset is not called unless the device reset succeeded.
    const struct {
        const char* what;
        std::function<void()> fault;
        int32_t code;
        Lines steps;
    } cases[] = {
        {"privilege 2 held by another file",
         [&] {
             // A file of its own, so that the hold belongs to another user of the module and not
             // to the session under test.
             other = ::open(kPath, O_RDWR | O_CLOEXEC);
             ASSERT_EQ(routerclient::call(other, 0x200301, {2}).status(), 0);
             ASSERT_EQ(sim_220t_privilegeMode(kPath, EBUSY), 0);
         },
         -52031,
         {"0x200301(0)", "0x200301(1)", "0x200301(2)", "0x200302(1)", "0x200302(0)"}},
        {"createSession", [] { meroStandIn::injectFailure("createSession", kRouteError); }, kRouteError,
         join({kAcquireAll, {created}, kReleaseAll})},
        {"initiateDeviceReset", [] { meroStandIn::injectFailure("initiateDeviceReset", kRouteError); }, kRouteError,
         join({kAcquireAll, {created, initiate, destroy}, kReleaseAll})},
        {"the device reset call", [] { ASSERT_EQ(sim_220t_fail(kPath, 0x200201, 0, kDriverError, 0, 1), 0); },
         kDriverError, join({kAcquireAll, {created, initiate, "0x200201()", destroy}, kReleaseAll})},
        {"the device reset call's ioctl", [] { ASSERT_EQ(sim_220t_fail(kPath, 0x200201, EIO, 0, 0, 1), 0); },
         -52024, join({kAcquireAll, {created, initiate, "0x200201()", destroy}, kReleaseAll})},
        {"completeDeviceReset", [] { meroStandIn::injectFailure("completeDeviceReset", kRouteError); }, kRouteError,
         join({kAcquireAll, {created, initiate, "0x200201()", complete, destroy}, kReleaseAll})},
    };
    for (const auto& c : cases) {
        // The old session ends before the simulation under it is reset.
        session.reset();
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        // Restarts the handle numbers before the session opens. The immediate session then takes
        // the first one again and the reset's route session the second, as the expected lines
        // assume.
        meroStandIn::reset();
        open();
        // Injected after opening, so that creation does not meet the fault. The timeline is
        // cleared afterwards, because the first row's fault makes a router call itself.
        c.fault();
        sessionbench::clearTimeline();
        EXPECT_EQ(thrownCode([&] { session->reset(); }), c.code) << c.what;
        EXPECT_EQ(sessionbench::timeline(), c.steps) << c.what;
        // Closing the other file drops its hold on privilege 2, which would otherwise fail the
        // check below and block the repeated reset.
        if (other != -1) {
            ::close(other);
            other = -1;
        }
        EXPECT_TRUE(noPrivilegeHeld()) << c.what;
        // Holds even in the rows where the reset was initiated but never completed: destroying the
        // route session ends it.
        EXPECT_FALSE(meroStandIn::deviceResetting("Dev1")) << c.what;
        // State 1 is an open session. The rows that fail before a route session is made pass here
        // as well.
        EXPECT_NE(meroStandIn::sessionState(expertbench::kFirstSession + 1), 1) << c.what << ": left open";
        // The session is unlocked again: the next reset goes through.
        EXPECT_EQ(thrownCode([&] { session->reset(); }), 0) << c.what;
    }
}

TEST_F(SessionOperations, TheTemperatureOperationsRefuseANullOutputWithoutAskingTheModule) {
    std::string detail;
    EXPECT_EQ(thrownCode([&] { session->readCurrentTemperature(nullptr); }, &detail), tamsaerr_invParameter);
    // The detail must name the parameter that was NULL, not just carry the code.
    EXPECT_NE(detail.find(R"("tamsa_debug":{"message":"Encountered missing parameter needed for task completion.",)"
                          R"("temperature":"NULL"})"),
              std::string::npos)
        << detail;
    // Emptied so that the text of the first failure cannot satisfy the second check.
    detail.clear();
    EXPECT_EQ(thrownCode([&] { session->getExtCalLastTemp(nullptr); }, &detail), tamsaerr_invParameter);
    EXPECT_NE(detail.find(R"("temperature":"NULL"})"), std::string::npos) << detail;
    // Both refusals come before any remote call. The valid read below then makes exactly one, with
    // no privilege acquired around it.
    EXPECT_EQ(sessionbench::timeline(), Lines{});

    ViReal64 temperature = 0.0;
    session->readCurrentTemperature(&temperature);
    EXPECT_GT(temperature, 0.0);
    EXPECT_EQ(sessionbench::timeline(), Lines{"0x20011f()"});
}

TEST_F(SessionOperations, MeasureFrequencyExIgnoresTheDecimationCount) {
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
    // Remote calls as they are; route-library calls by name, since every
    // measurement has a route session of its own.
    const auto steps = [] {
        Lines out;
        // The search is limited to position 0, so it asks whether the line starts with 0x. Such a
        // line stays whole; another is cut at its bracket, so "createSession()" becomes
        // "createSession" and differing handles no longer matter.
        for (std::string line : sessionbench::timeline()) out.push_back(line.rfind("0x", 0) == 0 ? line : line.substr(0, line.find('(')));
        return out;
    };
    double actual = 0.0, frequency = 0.0, error = 0.0;
    session->measureFrequency("PFI0", 1.0, &actual, &frequency, &error);
    // The plain measurement is the yardstick: the variant must give the same three results through
    // the same steps.
    const Lines plain = steps();
    const std::vector<double> results = {actual, frequency, error};
    // The last value is 1000 / 100000001, a little under 0.00001. It is written as an expression
    // because the doubles are compared exactly.
    EXPECT_EQ(results, (std::vector<double>{1.0, 1000.0, 1000.0 / (1.0 + 100000000.0)}));
    for (const ViUInt32 decimation : {0u, 1000u}) {
        sessionbench::clearTimeline();
        // Zeroed so that results left over from the previous call cannot pass for new ones.
        actual = frequency = error = 0.0;
        session->measureFrequencyEx("PFI0", 1.0, decimation, &actual, &frequency, &error);
        EXPECT_EQ((std::vector<double>{actual, frequency, error}), results) << decimation;
        EXPECT_EQ(steps(), plain) << decimation;
    }
    // Its failures are the measurement's own.
    expectFailure([&] { session->measureFrequencyEx("PFI0", 0.0, 5, &actual, &frequency, &error); },
                  tamsaerr_invParameter, "MeasureFrequency");
}

TEST_F(SessionOperations, RoutesAndTriggersReachTheRoutingExpert) {
    session->connectTrigTerminals("PFI0", "PXI_Trig0", "", 0, 0);
    // The session takes bare terminal names, while the route library sees them with the device in
    // front: PFI0 becomes /Dev1/PFI0. The route belongs to the routing expert's immediate session.
    EXPECT_TRUE(meroStandIn::hasImmediateRoute(expertbench::kFirstSession, "/Dev1/PFI0", "/Dev1/PXI_Trig0"));
    session->disconnectTrigTerminals("PFI0", "PXI_Trig0");
    EXPECT_FALSE(meroStandIn::hasImmediateRoute(expertbench::kFirstSession, "/Dev1/PFI0", "/Dev1/PXI_Trig0"));
    session->connectClkTerminals("Oscillator", "PFI1");
    EXPECT_TRUE(meroStandIn::hasImmediateRoute(expertbench::kFirstSession, "/Dev1/Oscillator", "/Dev1/PFI1"));
    // The source is not named: AllConnected removes the route from Oscillator made just above, and
    // the count of 0 shows that nothing else remains.
    session->disconnectClkTerminals("AllConnected", "PFI1");
    EXPECT_EQ(meroStandIn::routeCount(expertbench::kFirstSession), 0u);
    session->connectSWTrigToTerminal("GlobalSoftwareTrigger", "PXI_Trig1", "", 0, 0, 0.0);
    EXPECT_TRUE(
        meroStandIn::hasImmediateRoute(expertbench::kFirstSession, "/Dev1/GlobalSoftwareTrigger", "/Dev1/PXI_Trig1"));
    session->sendSoftwareTrigger("GlobalSoftwareTrigger");
    // The trigger goes to the module itself, not through the route library.
    EXPECT_EQ(reg(0x200116), 1u);
    session->disconnectSWTrigFromTerminal("GlobalSoftwareTrigger", "PXI_Trig1");
    EXPECT_EQ(meroStandIn::routeCount(expertbench::kFirstSession), 0u);

    char driver[16] = {}, firmware[16] = {};
    session->revisionQuery(driver, firmware);
    EXPECT_STREQ(driver, "22.8");
    ViInt32 date[5] = {};
    session->getExtCalLastDateAndTime(&date[0], &date[1], &date[2], &date[3], &date[4]);
    EXPECT_EQ(date[1], 0);
}

TEST_F(SessionOperations, WhatTheModuleDoesNotOfferIsNotSupported) {
    // The outputs are real variables, so that the refusal cannot come from a NULL check.
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    expectFailure([&] { session->getTime(&seconds, &nanoseconds, &fraction); }, tamsaerr_featureNotSupported,
                  "getTime");
    char source[64] = {}, syncClock[64] = {};
    ViInt32 invert = 0, edge = 0;
    ViReal64 delay = 0.0;
    expectFailure([&] { session->getTrigTerminalConnectionInfo("PXI_Trig0", source, syncClock, &invert, &edge); },
                  tamsaerr_featureNotSupported, "getTrigTerminalConnectionInfo");
    expectFailure([&] { session->getClkTerminalConnectionInfo("PXI_Trig0", source); }, tamsaerr_featureNotSupported,
                  "getClkTerminalConnectionInfo");
    expectFailure(
        [&] { session->getSWTrigConnectionInfo("PXI_Trig0", source, syncClock, &invert, &edge, &delay); },
        tamsaerr_featureNotSupported, "getSWTrigConnectionInfo");
    expectFailure([&] { session->setTime(0, 1, 2, 3); }, tamsaerr_featureNotSupported, "setTime");
    expectFailure([&] { session->start1588(); }, tamsaerr_featureNotSupported, "start1588");
    // Checked before the self test, so it covers the refused operations alone: none of them
    // reached the module or the route library.
    EXPECT_EQ(sessionbench::timeline(), Lines{});

    ViInt16 result = -1;
    char message[256] = {};
    session->selfTest(&result, message);
    EXPECT_STREQ(message, "Self test passed");
}

// Without the test's own hold on the stand-in, so that its unloading shows.
class SessionDestruction : public sessionbench::SessionBench {};

TEST_F(SessionDestruction, TheImmediateRouteSessionEndsWhileTheLibraryIsLoadedThenTheFileIsClosed) {
    open();
    // Filled in by the hook during destruction, because afterwards the library is unloaded and the
    // file closed, and the order could no longer be seen.
    struct Seen {
        bool loaded = false;
        Lines fileOperations;
    } atDestroy;
    // The hook refers to local variables, so the session has to end inside this test, as it does
    // at the reset below.
    sessionbench::recorder().hook = [&](const char* name) {
        if (std::string(name) != "destroySession") return;
        atDestroy.loaded = meroStandIn::isLoaded();
        // A close in this list would mean that the file went before the route session did.
        atDestroy.fileOperations = deviceFileOperations();
    };
    // Drops the entries made while the session was opened, so that the size counts the calls of
    // destruction alone.
    sessionbench::recorder().routerCallsBefore.clear();
    session.reset();
    EXPECT_TRUE(atDestroy.loaded);
    EXPECT_EQ(atDestroy.fileOperations, Lines{std::string("open ") + kPath});
    EXPECT_EQ(sessionbench::recorder().routerCallsBefore.size(), 1u) << "destroySession is the only call";
    EXPECT_FALSE(meroStandIn::isLoaded());
    EXPECT_EQ(deviceFileOperations(), (Lines{std::string("open ") + kPath, std::string("close ") + kPath}));
}

}  // namespace
