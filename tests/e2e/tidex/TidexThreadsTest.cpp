// Time-reference sessions opened and used from several threads at once.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <tamsa.h>

#include "tidex/SimClient.h"

namespace {

// Several threads open and use time-reference sessions at the same moment, and the simulated
// client's counters show what reached it. The first test races four opens and expects four live
// handles; the second shares one session among four threads. Results are checked on the main
// thread after the joins.
TEST(TidexThreadsTest, RacingFirstOpensShareTheLoadedLibrary) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    constexpr int kThreads = 4;
    // Holds each thread until all four have arrived, so that the opens overlap instead of running
    // one after another.
    std::barrier start(kThreads);
    ViSession handles[kThreads] = {};
    ViStatus opened[kThreads] = {}, listed[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Odd threads use the short name and even ones the localhost form, so both spellings
            // take part in the race. Each thread writes only its own array slots, which needs no
            // lock.
            opened[i] = tamsa_init(i % 2 ? "system" : "sync://localhost/system", VI_FALSE, VI_FALSE, &handles[i]);
            char names[64];
            listed[i] = tamsa_GetTimeReferenceNames(handles[i], sizeof names, names);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(opened[i], VI_SUCCESS);
        EXPECT_EQ(listed[i], VI_SUCCESS);
    }
    EXPECT_EQ(sim.liveHandles(), kThreads);
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(tamsa_close(handles[i]), VI_SUCCESS);
    EXPECT_EQ(sim.finalizeCount(), kThreads - 1);
    // The first session stays open: the process's exit closes it.
}

TEST(TidexThreadsTest, OneSessionServesConcurrentCalls) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start, so the increments need no lock and the
    // elements never move.
    std::vector<int> failures(4, 0);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) {
                ViUInt32 seconds = 0, nanoseconds = 0;
                ViUInt16 fraction = 0;
                if (tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction) != VI_SUCCESS || seconds != 1700000000u)
                    ++failures[i];
                if (tamsa_PersistConfig(vi) != VI_SUCCESS)
                    ++failures[i];
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(sim.finalizeCount(), 1);
}

} // namespace
