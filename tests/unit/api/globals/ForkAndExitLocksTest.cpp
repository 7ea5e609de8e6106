// The locks of the library's process-wide state, held for good by a call
// of another thread, as a thread that is stopped or that waits on
// something without end would hold them. A fork takes each by its
// deadline: it returns once its second is over, says which it went
// without, and its child renews those and forgets what they guard. The
// exit's teardown takes each by the exit's deadline and leaves what a lock
// still held guards as it is, saying so. Each case runs in a process of its
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "unit/api/globals/HeldLocks.h"

extern "C" int __lsan_is_turned_off() { return heldlocks::childOfThreads ? 1 : 0; }

namespace {

using namespace std::chrono_literals;
using namespace heldlocks;

// Another thread's call takes the lock and keeps it; the main thread forks,
// then exits.
int holdForkAndExit(const Row& row) {
    row.fill();
    std::atomic<bool> held{false};
    std::thread([&] {
        const qxdynlib::ExitGate::Call call;
        row.mutex().lock();
        held = true;
        for (;;) std::this_thread::sleep_for(1h);
    }).detach();
    while (!held.load()) std::this_thread::sleep_for(1ms);
    forkAndReport(row);
    return 0;
}

TEST(ForkAndExitLocks, ALockHeldForGoodHoldsNeitherAForkNorTheExitBeyondItsSecond) {
    for (std::size_t k = 0; k < std::size(kRows); ++k) {
        const Row& row = kRows[k];
        SCOPED_TRACE(row.name);
        const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
            childOfThreads = true;
            return holdForkAndExit(row);
        });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
        EXPECT_NE(result.output.find("the fork waited out its second: 1\n"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("the child ended with 0\n" + childLine(k, false)), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(forkWentWithout(row)), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(exitWentWithout(row)), std::string::npos) << result.output;
    }
}

}  // namespace
