// One remote time-reference session called from several threads at once:
// every call gets its own answer, none another thread's.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <tamsa.h>

#include "e2e/remote/RemoteSupport.h"

namespace {

TEST(RemoteThreadsTest, TwoThreadsOnOneSessionBothGetCorrectAnswers) {
    auto service = remotetest::startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);

    constexpr int kCalls = 200;
    std::barrier start(2);
    std::vector<std::string> wrong[2];
    // One thread reads the names, the other the time, so that an answer
    // delivered to the wrong call cannot pass.
    std::thread names([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kCalls; ++i) {
            const remotetest::Names got = remotetest::timeReferenceNames(vi);
            if (got.status != VI_SUCCESS || got.text != "IEEE 1588-2008_1,GPS_1,PPS_1")
                wrong[0].push_back(std::to_string(got.status) + " " + got.text);
        }
    });
    std::thread time([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kCalls; ++i) {
            const remotetest::Time got = remotetest::getTime(vi);
            if (got.status != VI_SUCCESS || got.seconds != 1700000000u || got.nanoseconds != 123456789u)
                wrong[1].push_back(std::to_string(got.status) + " " + std::to_string(got.seconds));
        }
    });
    names.join();
    time.join();
    EXPECT_EQ(wrong[0], std::vector<std::string>{});
    EXPECT_EQ(wrong[1], std::vector<std::string>{});
    EXPECT_EQ(service->requestCount(), 1u + 2u * kCalls);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

} // namespace
