// The frequency measurement on the simulated router and the route-manager
// stand-in: its checks before any privilege, the tick count sent, the
// results from the device's answer, and the order of privilege, route
// session, attributes, route and measurement, with the clean-up running in
// reverse from whichever step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxie220t/DriverExpert.h"
#include "unit/pxie220t/ExpertBench.h"
#include <tamsa.h>

namespace {

using expertbench::expectFailure;
using expertbench::kDevice;
using expertbench::kFirstRoute;
using expertbench::kFirstSession;
using expertbench::kPath;
using expertbench::thrownCode;
using tamsa::pxie220t::DriverExpert;
using Lines = std::vector<std::string>;

// The top bit is set, so as an int32_t the code is negative: a driver error, not a warning, and
// the measurement is expected to throw it unchanged.
constexpr int32_t kDriverError = static_cast<int32_t>(0xBFFA4046);
const std::string session = std::to_string(kFirstSession);
const std::string route = session + ", " + std::to_string(kFirstRoute);

// Runs a DriverExpert on the bench's proxy, manager and interleaved route library. Whatever a test
// does, including a failed measurement, TearDown then demands that no attributes, route or
// privilege are left behind.
class MeasurementTest : public expertbench::ExpertBench {
protected:
    void SetUp() override {
        ExpertBench::SetUp();
        // The base SetUp has to come first, since it opens the proxy and creates the mero object
        // that is passed here.
        expert = std::make_unique<DriverExpert>(&proxy, &manager, mero.get(), kDevice);
        // The default answer is 1000 edges in 100000000 ticks of 10 ns, which is 1 s and so 1000
        // Hz.
        ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
    }
    // The checks come before the base TearDown, which closes the proxy and resets the simulator
    // whose hold counts noPrivilegeHeld() reads.
    void TearDown() override {
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
        EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 0u);
        EXPECT_TRUE(noPrivilegeHeld());
        ExpertBench::TearDown();
    }
    // Outputs that show whether they were written.
    double actual = 7.0, frequency = 7.0, error = 7.0;
    // Passes the fixture's three outputs, so a test can tell a written result from the 7.0 they
    // start with.
    void measure(const char* source, double duration) {
        expert->MeasureFrequency(source, &actual, &frequency, &error, duration);
    }

    std::unique_ptr<DriverExpert> expert;
};

// Every step of a measurement of "pfi0" for 1 s, in order.
const Lines kSteps = {
    "0x200301(3)",
    "createSession()",
    "RouteAttributes_new()",
    "RouteAttributes_setLifetime(attributes#1, 0)",
    "calculateRoute(" + session + ", \"/Dev1/pfi0\", \"/Dev1/FrequencyMeasurement\", attributes#1)",
    "RouteAttributes_destroy(attributes#1)",
    "reserveRoute(" + route + ")",
    "programRoute(" + route + ")",
    "0x20010d(10, 100000000)",
    "destroyRoute(" + route + ")",
    "destroySession(" + session + ")",
    "0x200302(3)",
};

// With the default answer, 100000000 ticks give 1.0 s and 1000 edges give 1000 Hz. The error is
// the frequency divided by one more than the tick count, about 0.00001 Hz. The lower-case name is
// accepted and goes into the route as typed.
TEST_F(MeasurementTest, OneSecondOnTheRouteToTheCounter) {
    measure("pfi0", 1.0);
    EXPECT_EQ(mero->timeline(), kSteps);
    EXPECT_EQ(actual, 1.0);
    EXPECT_EQ(frequency, 1000.0);
    EXPECT_DOUBLE_EQ(error, 1000.0 / (1.0 + 100000000.0));
    EXPECT_EQ(meroStandIn::sessionState(kFirstSession), 3);
}

// The actual duration comes from the ticks the device reports, not from the request: 50000000
// ticks give 0.5 s although 1 s was asked for. No edges in no time is a valid answer and yields
// three zeros instead of a division by zero.
TEST_F(MeasurementTest, ResultsFromTheDevicesAnswer) {
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 0, 0, 0), 0);
    measure("PFI0", 1.0);
    EXPECT_EQ((std::vector<double>{actual, frequency, error}), (std::vector<double>{0.0, 0.0, 0.0}));

    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 0, 50000000, 0), 0);
    measure("PFI0", 1.0);
    EXPECT_EQ((std::vector<double>{actual, frequency, error}), (std::vector<double>{0.5, 0.0, 0.0}));

    // Edges counted in no time at all cannot be a frequency.
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 5, 0, 0), 0);
    // The earlier measurements wrote the outputs, so they go back to 7.0 to show that the refused
    // one leaves them alone.
    actual = frequency = error = 7.0;
    expectFailure([&] { measure("PFI0", 1.0); }, tamsaerr_internalSoftware, "MeasureFrequency");
    EXPECT_EQ((std::vector<double>{actual, frequency, error}), (std::vector<double>{7.0, 7.0, 7.0}));
}

TEST_F(MeasurementTest, TheDurationBecomesTicksOf10ns) {
    // The largest duration whose tick count, as doubles, stays at 2^48 - 1.
    const double limit = 281474976710655.0;
    // Neither 1e-8 nor the product is exact in binary, so the estimate may land on either side of
    // the limit. The first loop steps down until the quotient fits, the second steps up while the
    // next double still fits; together they end on the largest accepted duration.
    double longest = limit * 1e-8;
    while (longest / 1e-8 > limit) longest = std::nextafter(longest, 0.0);
    while (std::nextafter(longest, 1e9) / 1e-8 <= limit) longest = std::nextafter(longest, 1e9);
    // The very next double must already be refused, which pins the limit to a single step.
    const double over = std::nextafter(longest, 1e9);
    ASSERT_GT(over / 1e-8, limit);

    // An answer of no edges in no time is accepted for every duration, so the rows below depend on
    // the tick count alone.
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 0, 0, 0), 0);
    // The quotient is truncated, not rounded: 5e-9 s is half a tick and is sent as 0. It is still
    // positive, so it is not refused as a duration of 0 would be.
    const std::pair<double, uint64_t> durations[] = {
        {1.0, 100000000}, {5e-9, 0}, {1e-8, 1}, {longest, static_cast<uint64_t>(longest / 1e-8)}};
    for (const auto& [duration, ticks] : durations) {
        // Each round starts with empty logs and fresh handles, so the measurement is again entry 8
        // of the timeline, as in kSteps.
        mero->clear();
        meroStandIn::reset();
        measure("PFI1", duration);
        EXPECT_EQ(mero->timeline()[8], "0x20010d(11, " + std::to_string(ticks) + ")") << duration;
    }
    EXPECT_LE(static_cast<uint64_t>(longest / 1e-8), 281474976710655u);

    mero->clear();
    expectFailure([&] { measure("PFI1", over); }, tamsaerr_invParameter, "MeasureFrequency");
    EXPECT_EQ(mero->timeline(), Lines{});
}

// Each request must be refused with the parameter error while the timeline stays empty. A full
// reference is refused even when it names this device; the expert adds the device name itself when
// it builds the route.
TEST_F(MeasurementTest, BadRequestsFailBeforeAnyPrivilege) {
    // NaN compares false with everything, so a test such as "duration <= 0" would let it through;
    // it needs a row of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double out = 0.0;
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"no name", [&] { expert->MeasureFrequency(nullptr, &out, &out, &out, 1.0); }},
        {"no duration output", [&] { expert->MeasureFrequency("PFI0", nullptr, &out, &out, 1.0); }},
        {"no frequency output", [&] { expert->MeasureFrequency("PFI0", &out, nullptr, &out, 1.0); }},
        {"no error output", [&] { expert->MeasureFrequency("PFI0", &out, &out, nullptr, 1.0); }},
        {"unknown name", [&] { measure("Bogus", 1.0); }},
        {"empty name", [&] { measure("", 1.0); }},
        {"full reference of this device", [&] { measure("/Dev1/PFI0", 1.0); }},
        {"full reference in another case", [&] { measure("/dev1/pfi0", 1.0); }},
        {"full reference of another device", [&] { measure("/Dev2/PFI0", 1.0); }},
        {"duration 0", [&] { measure("PFI0", 0.0); }},
        {"duration -0", [&] { measure("PFI0", -0.0); }},
        {"duration -1", [&] { measure("PFI0", -1.0); }},
        {"duration NaN", [&] { measure("PFI0", nan); }},
        {"duration infinite", [&] { measure("PFI0", inf); }},
        {"one tick over the limit", [&] { measure("PFI0", 281474976710656.0 * 1e-8); }},
        {"a very long duration", [&] { measure("PFI0", 1e300); }},
    };
    for (const auto& [what, request] : requests) {
        expectFailure(request, tamsaerr_invParameter, "MeasureFrequency", what);
    }
    // The timeline is not cleared between requests, so this one check covers them all.
    EXPECT_EQ(mero->timeline(), Lines{});
}

// One row of the clean-up test: how to make a step fail, the code that must be thrown, and the
// calls expected up to and after the failure.
struct StepFailure {
    const char* what;
    std::function<void()> inject;
    int32_t code;
    Lines timeline;
};

// Picks entries of kSteps by position, 0 to 11, so an expected timeline reads as the steps that
// still happen.
Lines steps(std::initializer_list<size_t> picked) {
    Lines out;
    for (size_t k : picked) out.push_back(kSteps[k]);
    return out;
}

// The failing call is itself in the timeline, followed by the undoing of what had succeeded. If
// setting the lifetime (3) fails, the attributes (5), session (10) and privilege (11) are given
// back, but no route is destroyed because none was calculated. A failed reservation does destroy
// its route (9). The last two rows fail at or after the measurement, so their calls equal those of
// a success.
TEST_F(MeasurementTest, AFailureAtEachStepCleansUpInReverse) {
    const StepFailure failures[] = {
        {"privilege 3", [] { ASSERT_EQ(sim_220t_fail(kPath, 0x200301, EBUSY, 0, 0, 1), 0); }, -52031, steps({0})},
        {"route session", [] { meroStandIn::injectFailure("createSession", -89140); }, -89140, steps({0, 1, 11})},
        {"attributes", [] { meroStandIn::injectFailure("RouteAttributes_new", -89168); }, -89168,
         steps({0, 1, 2, 10, 11})},
        {"lifetime", [] { meroStandIn::injectFailure("RouteAttributes_setLifetime", -89168); }, -89168,
         steps({0, 1, 2, 3, 5, 10, 11})},
        {"route", [] { meroStandIn::injectFailure("calculateRoute", -89137); }, -89137,
         steps({0, 1, 2, 3, 4, 5, 10, 11})},
        {"reservation", [] { meroStandIn::injectFailure("reserveRoute", -89137); }, -89137,
         steps({0, 1, 2, 3, 4, 5, 6, 9, 10, 11})},
        {"programming", [] { meroStandIn::injectFailure("programRoute", -89140); }, -89140,
         steps({0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11})},
        {"measurement call", [] { ASSERT_EQ(sim_220t_fail(kPath, 0x20010d, 0, kDriverError, 0, 1), 0); },
         kDriverError, kSteps},
        {"edges in no time", [] { ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1, 0, 0), 0); },
         tamsaerr_internalSoftware, kSteps},
    };
    for (const StepFailure& f : failures) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(sim_220t_restore(kPath), 0);
        ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
        meroStandIn::reset();
        mero->clear();
        // This must follow the resets above: the last row replaces the default answer set there,
        // and would otherwise be overwritten.
        f.inject();
        actual = frequency = error = 7.0;
        // thrownCode() gives 0 when nothing is thrown, so a measurement that wrongly succeeds
        // fails here too.
        EXPECT_EQ(thrownCode([&] { measure("pfi0", 1.0); }), f.code);
        EXPECT_EQ(mero->timeline(), f.timeline);
        EXPECT_EQ((std::vector<double>{actual, frequency, error}), (std::vector<double>{7.0, 7.0, 7.0}));
        EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
        EXPECT_EQ(meroStandIn::routeCount(kFirstSession), 0u);
        // A session that was opened is ended exactly once.
        const bool opened = std::find(f.timeline.begin(), f.timeline.end(), kSteps[10]) != f.timeline.end();
        EXPECT_EQ(meroStandIn::destroySessionCalls(kFirstSession), opened ? 1u : 0u);
        EXPECT_TRUE(noPrivilegeHeld());
    }
}

// The results are already known when the route is removed, so that failure must neither throw nor
// stop the remaining clean-up: the session is still ended and the privilege released.
TEST_F(MeasurementTest, AFailedRouteRemovalAtTheEndIsIgnored) {
    meroStandIn::injectFailure("destroyRoute", -89168);
    measure("pfi0", 1.0);
    EXPECT_EQ(mero->timeline(), kSteps);
    EXPECT_EQ(frequency, 1000.0);
    // The session's end takes the route with it.
    EXPECT_EQ(meroStandIn::sessionState(kFirstSession), 3);
}

}  // namespace
