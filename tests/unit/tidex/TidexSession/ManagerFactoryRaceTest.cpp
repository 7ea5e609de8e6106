// Two threads creating the first time-reference sessions at once.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tidex/SimClient.h"
#include "tidex/TidexSession.h"

namespace {

TEST(ManagerFactoryConcurrencyTest, RacingFirstSessionsLoadOnceAndShare) {
    // The barrier lets neither thread past until both have arrived, so the two createTidexSession
    // calls overlap instead of running one after the other.
    std::barrier start(2);
    std::unique_ptr<tamsa::TidexSession> sessions[2];
    std::string names[2];
    std::thread threads[2];
    // Each thread writes only slot i of the arrays, so they need no lock; i is captured by value
    // because the loop goes on changing it.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            start.arrive_and_wait();
            sessions[i] = tamsa::createTidexSession("sync://localhost/system");
            sessions[i]->getTimeReferenceNames(names[i]);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(names[0], names[1]);
    tidextest::SimClient sim;
    // Read while both sessions are still alive: sharing the library must not merge their handles.
    EXPECT_EQ(sim.liveHandles(), 2);
    sessions[0].reset();
    sessions[1].reset();
    EXPECT_EQ(sim.finalizeCount(), 2);
}

} // namespace
