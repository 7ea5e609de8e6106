// A session's wait for a change of the PXI system, and its cancel from
// another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VpxiStandIn.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "config/vpxi/Session.h"
#include "unit/support/StatusJson.h"

namespace {

using qxvpxi::Session;

TEST(VpxiWaitTest, ASessionWaitsForTheSystemToChangeUntilCancelled) {
  vpxiStandIn::StandIn standIn;
  ASSERT_TRUE(standIn.loaded()) << dlerror();
  standIn.reset();
  statusjson::OwnedStatus status;
  qxvpxi::DynamicVPXILibrary library(status.status);
  ASSERT_EQ(status.status.code, 0) << status.text();
  {
    Session session(&library, 1);
    EXPECT_EQ(session.waitForInvalidation(0), 0u);

    // A cancel ends a wait; it is repeated until the waiter has seen it.
    std::atomic<bool> done{false};
    std::atomic<uint32_t> result{99};
    std::thread waiter([&] {
      result = session.waitForInvalidation(600000);
      done = true;
    });
    while (!done) {
      session.cancelWaitForInvalidation();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(result, 0u);

    // A change wakes a waiter with 1, and a session opened after it waits
    // for the next one.
    done = false;
    std::thread changed([&] {
      result = session.waitForInvalidation(600000);
      done = true;
    });
    standIn.addDevice(0x12, 0, 0, 1, 4);
    changed.join();
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(session.waitForInvalidation(600000), 1u);
    EXPECT_EQ(Session(&library, 1).waitForInvalidation(0), 0u);
  }
  EXPECT_EQ(standIn.liveHandles(), 0u);
}

}  // namespace
