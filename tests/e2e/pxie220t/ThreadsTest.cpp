// Two threads on one 220T session through the C API: while a measurement
// whose reply takes 500 ms holds the session mutex, a software trigger and
// a revision query, which take no lock, finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RouterE2e.h"
#include "tamsa.h"

namespace {

using namespace routere2e;

TEST(Pxie220tThreads, ATriggerAndARevisionQueryFinishWhileAMeasurementHoldsTheSession) {
    RouteManager routes;
    ASSERT_TRUE(routes.loaded());
    const ViSession vi = openSession(kAlias);
    setMeasurement(0, 1000, 100000000, 500);

    std::atomic<int> order{0};
    std::atomic<int> measurementEnded{0};
    const size_t before = remoteCallCount();
    std::thread measurement([&] {
        ViReal64 actual = 0, frequency = 0, error = 0;
        EXPECT_EQ(tamsa_MeasureFrequency(vi, "PFI0", 1.0, &actual, &frequency, &error), VI_SUCCESS);
        EXPECT_EQ(frequency, 1000.0);
        measurementEnded = ++order;
    });
    // Waits until the router has the counter's call (0x20010d), which it
    // answers 500 ms later; the session is locked from before it.
    bool asked = false;
    for (int i = 0; i < 20000 && !asked; ++i) {
        for (size_t k = before; k < remoteCallCount() && !asked; ++k) asked = remoteCall(k) == 0x20010d;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(asked);

    EXPECT_EQ(tamsa_SendSoftwareTrigger(vi, "GlobalSoftwareTrigger"), VI_SUCCESS);
    char driver[256] = {}, firmware[256] = {};
    EXPECT_EQ(tamsa_revision_query(vi, driver, firmware), VI_SUCCESS);
    const int unlockedEnded = ++order;
    measurement.join();

    EXPECT_EQ(reg(0x200116), 1u);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_LT(unlockedEnded, measurementEnded.load()) << "the trigger waited for the measurement";
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

}  // namespace
