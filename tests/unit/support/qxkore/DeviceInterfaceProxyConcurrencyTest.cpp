// The proxy has no lock: calls of several threads on one proxy reach the
// driver side by side and each gets its own reply.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "simdrv/RemoteCallDevice.h"
#include "simdrv/simdrv.h"
#include "support/qxkore/tDeviceInterfaceProxy.h"

namespace {

TEST(DeviceProxyConcurrency, CallsOfManyThreadsOnOneProxyGetTheirOwnReplies) {
  constexpr char kPath[] = "/dev/qxsim/shared";
  ASSERT_EQ(sim_drv_addDevice(kPath, "remote-call", nullptr), 0);
  auto device = std::dynamic_pointer_cast<simdrv::RemoteCallDevice>(simdrv::findDevice(kPath));
  ASSERT_TRUE(device);
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  // Each thread has its own request number and letter: thread 0 sends 0x200100 and expects aaaa,
  // thread 3 sends 0x200103 and expects dddd. A reply that reached the wrong thread would show.
  for (uint32_t t = 0; t < kThreads; ++t) device->setReply(0x200100 + t, {std::string(4, static_cast<char>('a' + t))});

  tamsa::nQXKORE000::tDeviceInterfaceProxy proxy;
  nQXKORES100::tStatus openStatus;
  proxy.openDevice(kPath, &openStatus);
  ASSERT_EQ(openStatus.code, 0);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // The loop variable is copied because it changes while threads run. The other locals are
    // shared by reference, which holds since all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        nQXKORES100::tStatus status;
        uint32_t in = t;
        char out[4] = {};
        uint32_t n = proxy.call(0x200100 + t, &in, sizeof in, out, sizeof out, &status);
        // Mismatches from all threads go into one counter, so it must be atomic.
        if (status.code != 0 || n != 4 || std::string(out, 4) != std::string(4, static_cast<char>('a' + t))) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads with 200 calls make 800, so a lost or repeated call would show.
  EXPECT_EQ(device->callsServed(), static_cast<uint64_t>(kThreads * kCalls));
}

}  // namespace
