// Route-library calls from several threads at once, as the 410 session
// makes them under its shared lock: the stand-in keeps one consistent
// state, and each contested line goes to exactly one caller.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MeroStandIn.h"
#include "unit/support/StatusJson.h"
#include "support/mero/ImmediateSession.h"
#include "support/mero/loadMeroLib.h"

namespace {

// Four threads try the same 50 destinations, each from a source of its own. A destination can be
// held once, so 50 of the 200 attempts win and 150 are refused, however the threads interleave.
TEST(MeroConcurrencyTest, ConcurrentConnectsShareTheManagerConsistently) {
  auto library = qxmeroapi::dynlib::loadMeroLib();
  auto* lib = &library->interface();
  meroStandIn::reset();
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  {
    // The sessions are made before the threads start, so the vector does not change while they
    // index it. The enclosing block ends them before the last checks.
    std::vector<std::unique_ptr<tamsa::mero::ImmediateSession>> sessions;
    for (int t = 0; t < kThreads; ++t) sessions.push_back(std::make_unique<tamsa::mero::ImmediateSession>(lib));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string source = "/Dev1/PFI" + std::to_string(t);
        for (int line = 0; line < kLines; ++line) {
          const std::string destination = "/Dev2/Line" + std::to_string(line);
          // A fresh status for each attempt keeps a refusal from reaching the next line.
          statusjson::OwnedStatus status;
          qxmeroapi_RouteAttributes attributes = lib->RouteAttributes_new(status.get());
          lib->RouteAttributes_setLifetime(attributes, 1, status.get());
          lib->calculateRoute(sessions[t]->handle, source.c_str(), destination.c_str(), attributes, status.get());
          lib->RouteAttributes_destroy(attributes);
          (status.status.code == 0 ? won : refused)++;
        }
      });
    }
    // Joining has to come before the counts are read and before the sessions end.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(won.load(), kLines);
    EXPECT_EQ(refused.load(), (kThreads - 1) * kLines);
    size_t routes = 0;
    for (const auto& session : sessions) routes += meroStandIn::routeCount(session->handle);
    EXPECT_EQ(routes, static_cast<size_t>(kLines));
  }
  EXPECT_EQ(meroStandIn::liveAttributesCount(), 0u);
  EXPECT_EQ(meroStandIn::terminalHeldBy("/Dev2/Line0"), 0u) << "ending the sessions freed every line";
}

}  // namespace
