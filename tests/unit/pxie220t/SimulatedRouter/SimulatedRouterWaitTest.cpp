// The simulated router serves other calls while one waits: for a
// privilege another file holds, or for a delayed measurement.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "unit/pxie220t/SimulatedRouter/RouterClient.h"

using routerclient::call;

namespace {

constexpr char kPath[] = "/dev/qxsim/tamsa220t0";

// Two descriptors on one device act as two clients, since the router counts a privilege per open
// file and not per process or thread.
class SimulatedRouterWaitTest : public testing::Test {
protected:
    void SetUp() override {
        sim_drv_reset();
        // awaitCalls polls the count of logged calls without a time limit, so logging has to be on
        // before a test makes its first call.
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        holder = open(kPath, O_RDWR);
        waiter = open(kPath, O_RDWR);
        ASSERT_GE(holder, 0);
        ASSERT_GE(waiter, 0);
    }
    void TearDown() override {
        if (holder >= 0) close(holder);
        if (waiter >= 0) close(waiter);
        sim_drv_reset();
    }
    // Until the router has logged `count` calls: the waiting call arrived.
    static void awaitCalls(size_t count) {
        while (sim_220t_callCount(kPath) < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static uint64_t holds(uint32_t privilege) {
        uint64_t value = 0;
        EXPECT_EQ(sim_220t_get(kPath, 0x200301, privilege, &value), 0);
        return value;
    }

    int holder = -1;
    int waiter = -1;
};

TEST_F(SimulatedRouterWaitTest, AcquisitionWaitsForTheHoldersLastRelease) {
    ASSERT_EQ(call(holder, 0x200301, {2}).status(), 0);
    ASSERT_EQ(call(holder, 0x200301, {2}).status(), 0);
    std::atomic<bool> granted{false};
    std::thread second([&] {
        EXPECT_EQ(call(waiter, 0x200301, {2}).status(), 0);
        granted = true;
    });
    // Two calls from the holder and one from the waiter: a call counts once it has arrived,
    // although its answer is still outstanding.
    awaitCalls(3);
    // Other calls, other privileges and the holder's own calls go on.
    EXPECT_EQ(call(waiter, 0x20011f).field(0), 230u);
    // The holder goes from two levels to three, then down to two and one; the release after the
    // check takes it to zero and lets the waiter in.
    EXPECT_EQ(call(holder, 0x200301, {2}).status(), 0);
    EXPECT_EQ(call(holder, 0x200302, {2}).status(), 0);
    EXPECT_EQ(call(holder, 0x200302, {2}).status(), 0);
    EXPECT_FALSE(granted.load()) << "granted while the holder still held one level";
    EXPECT_EQ(call(holder, 0x200302, {2}).status(), 0);
    second.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(holds(2), 1u);
    // The one level left is the waiter's, so a further release through the holder's file is
    // refused.
    EXPECT_EQ(call(holder, 0x200302, {2}).status(), simdrv::Pxie220tDevice::kNotHeld);
}

TEST_F(SimulatedRouterWaitTest, ClosingTheHoldersFileGrantsTheWaiter) {
    ASSERT_EQ(call(holder, 0x200301, {3}).status(), 0);
    std::thread second([&] { EXPECT_EQ(call(waiter, 0x200301, {3}).status(), 0); });
    awaitCalls(2);
    close(holder);
    // TearDown would otherwise close the same number again, which may by then belong to another
    // file.
    holder = -1;
    second.join();
    EXPECT_EQ(holds(3), 1u);
}

TEST_F(SimulatedRouterWaitTest, RestoreGrantsTheWaiter) {
    ASSERT_EQ(call(holder, 0x200301, {0}).status(), 0);
    std::thread second([&] { EXPECT_EQ(call(waiter, 0x200301, {0}).status(), 0); });
    awaitCalls(2);
    // The holder's file stays open and sends no release, so the restore alone frees privilege 0.
    ASSERT_EQ(sim_220t_restore(kPath), 0);
    second.join();
    EXPECT_EQ(holds(0), 1u);
}

TEST_F(SimulatedRouterWaitTest, DelayedMeasurementLetsOtherCallsThrough) {
    // The answer must carry 1000 and 100000000 back as fields 0 and 1, and the two calls by the
    // holder have to finish within the delay.
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 2000), 0);
    std::atomic<bool> answered{false};
    std::thread measuring([&] {
        routerclient::Answer answer = call(waiter, 0x20010d, {115, 100000000});
        EXPECT_EQ(answer.field(0), 1000u);
        EXPECT_EQ(answer.field(1), 100000000u);
        answered = true;
    });
    awaitCalls(1);
    EXPECT_EQ(call(holder, 0x200116).status(), 0);
    EXPECT_EQ(call(holder, 0x200301, {3}).status(), 0);
    EXPECT_FALSE(answered.load()) << "the measurement came back before its delay";
    measuring.join();
    EXPECT_TRUE(answered.load());
}

}  // namespace
