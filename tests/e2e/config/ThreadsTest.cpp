// Threads opening known aliases while others open names that match nothing
// and so keep dropping and rebuilding the cache: lookups that hold a
// dropped snapshot finish on it, and every known alias opens.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

TEST(ConfigThreads, KnownAliasesOpenWhileUnknownNamesRebuildTheCache) {
    ASSERT_EQ(openAndClose("Sync1"), VI_SUCCESS);

    constexpr int kOpeners = 4;
    constexpr int kSearchers = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failedOpens{0};
    std::atomic<int> unexpectedStatuses{0};
    std::vector<std::thread> threads;
    // The print-only sessions' lines are not the subject here.
    testing::internal::CaptureStderr();
    for (int t = 0; t < kOpeners; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ViSession vi = 0;
                if (tamsa_init((i + t) % 2 ? "Sync1" : "sync2", VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
                    ++failedOpens;
                    continue;
                }
                tamsa_close(vi);
            }
        });
    }
    for (int t = 0; t < kSearchers; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "absent" + std::to_string(t);
            for (int i = 0; i < kRounds / 4; ++i) {
                ViSession vi = 0;
                if (tamsa_init(name.c_str(), VI_FALSE, VI_FALSE, &vi) != tamsaerr_deviceNotFound || vi != 0) {
                    ++unexpectedStatuses;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_EQ(unexpectedStatuses.load(), 0);
}

}  // namespace
