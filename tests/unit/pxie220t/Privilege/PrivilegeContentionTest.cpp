// Two sessions' files contending for the router's privileges, in both of
// the driver's modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "pxie220t/PrivilegeExpert.h"
#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"

using tamsa::pxie220t::PrivilegeExpert;
using tamsa::pxie220t::PrivilegeGuard;

namespace {

// Both sessions open this one path and so compete for the same module.
constexpr char kPath[] = "/dev/qxsim/tamsa220t0";

// One session's view of the module: its own device file.
struct SessionSide {
    SessionSide() {
        nQXKORES100::tStatus status;
        proxy.openDevice(kPath, &status);
        // EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(status.code, 0);
    }
    tamsa220::tInterfaceProxy_tamsa proxy;
    // Keeps the address of proxy, which is declared first and so is built before the expert and
    // destroyed after it.
    PrivilegeExpert expert{&proxy};
};

class PrivilegeContentionTest : public testing::Test {
protected:
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
    }
    void TearDown() override { sim_drv_reset(); }
    // Reads the simulator's count of holds, filed under the id of the acquire call.
    static uint64_t holds(uint32_t privilege) {
        uint64_t value = 0;
        EXPECT_EQ(sim_220t_get(kPath, 0x200301, privilege, &value), 0);
        return value;
    }
};

TEST_F(PrivilegeContentionTest, TheSecondSessionWaitsUntilTheFirstGuardEnds) {
    SessionSide first, second;
    std::atomic<bool> acquired{false};
    // Declared outside the guard's scope because it can only be joined after the guard has
    // released; a join inside would never return.
    std::thread waiting;
    {
        PrivilegeGuard guard(&first.expert, std::vector<uint32_t>{0, 1});
        guard.acquireAll();
        waiting = std::thread([&] {
            PrivilegeGuard other(&second.expert, std::vector<uint32_t>{1});
            other.acquireAll();
            acquired = true;
            EXPECT_EQ(holds(1), 1u);
        });
        while (sim_220t_callCount(kPath) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The first guard made two calls, so the third is the other session's request: it has
        // reached the driver and is still waiting.
        EXPECT_FALSE(acquired.load());
    }
    waiting.join();
    EXPECT_TRUE(acquired.load());
    // The other guard ended inside its thread, so after the join its release is done as well.
    for (uint32_t privilege = 0; privilege < 2; ++privilege) EXPECT_EQ(holds(privilege), 0u);
}

TEST_F(PrivilegeContentionTest, InFailingModeTheSecondSessionFailsAndReleasesItsOthers) {
    // From here on a request for a held privilege fails with this errno instead of waiting.
    ASSERT_EQ(sim_220t_privilegeMode(kPath, EBUSY), 0);
    SessionSide first, second;
    PrivilegeGuard guard(&first.expert, 2);
    guard.acquireAll();
    std::thread other([&] {
        // The exception has to be caught inside the thread; leaving the thread function it would
        // end the program.
        try {
            PrivilegeGuard blocked(&second.expert, std::vector<uint32_t>{0, 1, 2});
            blocked.acquireAll();
            ADD_FAILURE() << "acquired a held privilege";
        } catch (const qxerr::Exception& failure) {
            EXPECT_EQ(failure.code(), -52031);
        }
    });
    other.join();
    // The blocked guard got 0 and 1 before it failed at 2, and gave both back. The one hold left
    // on 2 belongs to the first guard, which is still in scope.
    EXPECT_EQ(holds(0), 0u);
    EXPECT_EQ(holds(1), 0u);
    EXPECT_EQ(holds(2), 1u);
}

}  // namespace
