// The locks of the library's process-wide state, held by a thread outside
// any call while the wall clock, as the process reads it, is an hour ahead
// of the kernel's or behind it: the view of a process whose clock a time
// service stepped just after it read it. Let go a little under the second
// after the fork, or the exit, began to wait for it, each waits for it and
// goes on with what it guards; held for good, each gives up once its
// second is over, neither sooner nor an hour later: their deadlines count
// on the monotonic clock. Each case runs in a process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/ThreadWait.h"
#include "unit/api/globals/HeldLocks.h"

namespace {

std::atomic<long> wallClockAhead{0};

}  // namespace

extern "C" int __lsan_is_turned_off() { return heldlocks::childOfThreads ? 1 : 0; }

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    if (syscall(SYS_clock_gettime, clock, time) != 0) {
        return -1;
    }
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        time->tv_sec += wallClockAhead.load();
    }
    return 0;
}

namespace {

using namespace std::chrono_literals;
using namespace heldlocks;

// The lock is held by a thread outside any call, as another thread's fork
// holds it: the exit does not wait for a call to end first. Held for good,
// or taken anew for the fork and for the exit, and each time let go 100 ms
// after the main thread began to wait for it, or at once where the fork
// returned without waiting.
// Kept apart from the main thread's stack, which its exit leaves while the
// holder still looks.
std::atomic<int> stage{0};
std::atomic<bool> forkReturned{false};

int holdAcrossTheForkAndTheExitWhileTheWallClockIsOff(const Row& row, long wallClockOffset, bool forGood) {
    row.fill();
    std::thread([&row, forGood, mainThread = gettid()] {
        const auto holdWhileWaitedFor = [&](int held) {
            row.mutex().lock();
            stage = held;
            if (forGood) {
                for (;;) std::this_thread::sleep_for(1h);
            }
            while (!threadwait::waitsForALock(mainThread, &row.mutex()) && !forkReturned.load()) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(100ms);
            row.mutex().unlock();
        };
        holdWhileWaitedFor(1);
        while (stage.load() != 2) std::this_thread::sleep_for(1ms);
        forkReturned = false;
        holdWhileWaitedFor(3);
    }).detach();
    while (stage.load() != 1) std::this_thread::sleep_for(1ms);
    wallClockAhead = wallClockOffset;
    forkAndReport(row, [] { forkReturned = true; });
    if (!forGood) {
        stage = 2;
        while (stage.load() != 3) std::this_thread::sleep_for(1ms);
    }
    std::printf("exit\n");
    std::fflush(stdout);
    return 0;
}

TEST(ForkAndExitLocks, TheirWaitsCountOnTheMonotonicClockWhateverTheWallClockReads) {
    constexpr long kHour = 3600;
    const struct {
        std::size_t row;
        long wallClockOffset;
        bool forGood;
    } cases[] = {
        {0, kHour, false}, {0, -kHour, false}, {1, kHour, false}, {1, -kHour, false},
        {2, kHour, false}, {2, -kHour, false}, {0, kHour, true},  {0, -kHour, true},
    };
    for (const auto& c : cases) {
        const Row& row = kRows[c.row];
        SCOPED_TRACE(std::string(row.name) + (c.wallClockOffset > 0 ? ", an hour ahead" : ", an hour behind") +
                     (c.forGood ? ", held for good" : ", let go"));
        const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
            childOfThreads = true;
            return holdAcrossTheForkAndTheExitWhileTheWallClockIsOff(row, c.wallClockOffset, c.forGood);
        });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
        EXPECT_NE(result.output.find("the child ended with 0\n" + childLine(c.row, !c.forGood)), std::string::npos)
            << result.output;
        if (c.forGood) {
            EXPECT_NE(result.output.find("the fork waited out its second: 1\n"), std::string::npos) << result.output;
        }
        EXPECT_EQ(result.output.find(forkWentWithout(row)) != std::string::npos, c.forGood) << result.output;
        EXPECT_NE(result.output.find("exit\n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(exitWentWithout(row)) != std::string::npos, c.forGood) << result.output;
    }
}

}  // namespace
