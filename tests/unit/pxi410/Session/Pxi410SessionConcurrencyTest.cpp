// The 410 session's locks under several threads: a waiting reset holds off
// new operations, resets of two boards never overlap, the operations that
// take no lock run during a reset, readers of one session do not block
// each other for good, and a reset that outlasts a fork is still the only
// one under way after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/ThreadWait.h"
#include "unit/pxi410/Gate.h"
#include "unit/pxi410/SessionFixture.h"

namespace {

using namespace pxi410test;
using ::testing::Invoke;
using ::testing::Return;
using Events = std::vector<std::string>;

// Whether a writer waits for the lock, seen from outside: with writers
// preferred, a shared try fails while one does, even though only readers
// hold the lock.
void awaitWaitingWriter(tamsa::pxi410::WriterPreferringSharedMutex& lock)
{
    // A reader must already be inside the lock when this starts. The shared try also fails while a
    // writer holds the lock, so the tests park a reader at a gate first, which leaves a waiting
    // writer as the one cause of a failed try.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (lock.try_lock_shared()) {
        // The successful try took a share, which must go back at once: kept, it would itself hold
        // the writer off.
        lock.unlock_shared();
        // A failed assertion returns from this helper alone. The calling test goes on, opens its
        // gate and joins its threads.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no writer ever waited";
        std::this_thread::yield();
    }
}

using Pxi410SessionConcurrency = SessionTest;

// The first read parks inside the board call with the shared lock held, the reset queues behind
// it, and a second read starts while the reset waits. With writers preferred the second read must
// let the reset pass, which the order of the marks then shows.
TEST_F(Pxi410SessionConcurrency, AnOperationStartedWhileResetWaitsRunsAfterIt)
{
    auto session = makeSession();
    Gate firstRead;
    std::atomic<int> reads{0};
    ON_CALL(*parts.device, getTime(testing::_)).WillByDefault(Invoke([&](uint64_t& time) {
        const int n = ++reads;
        timeline.mark("board time " + std::to_string(n));
        // Read 1 alone stops at the gate. Read 2 runs straight through, so its mark depends on the
        // session lock and nothing else.
        if (n == 1) {
            firstRead.waitAtGate();
        }
        // The board time counts nanoseconds: 5000000000 divided by 1000000000 gives the 5 seconds
        // expected in s2.
        time = 5000000000u;
    }));
    ON_CALL(*parts.device, reset()).WillByDefault(Invoke([&] { timeline.mark("board reset"); }));

    ViUInt32 s1 = 0, n1 = 0, s2 = 0, n2 = 0;
    ViUInt16 f1 = 0, f2 = 0;
    std::thread reader([&] { session->getTime(&s1, &n1, &f1); });
    // The reset may start only once the reader is inside the board call. Started earlier, it could
    // take the lock first, and "board reset" would be the first mark.
    firstRead.awaitArrival();
    std::thread resetter([&] { session->reset(); });
    awaitWaitingWriter(session->sessionLock);
    std::thread late([&] { session->getTime(&s2, &n2, &f2); });
    // Whether the late thread has reached the lock by now does not matter: it finds the reset
    // waiting, running or finished, and reads after it in each case.
    firstRead.open();
    reader.join();
    resetter.join();
    late.join();

    Events marks;
    for (const std::string& event : timeline.take()) {
        if (event.rfind("route", 0) != 0) {
            marks.push_back(event);
        }
    }
    EXPECT_EQ(marks, (Events{"board time 1", "board reset", "board time 2"}));
    EXPECT_EQ(s2, 5u);
}

// A reset counts itself in at bringDownService and out at bringUpService, and the test keeps the
// highest count seen. Two resets under way together would raise it to 2.
TEST_F(Pxi410SessionConcurrency, ResetsOfTwoBoardsNeverOverlap)
{
    SessionParts first, second;
    auto one = makeSession(first, {"Dev1", 0x5B51, "/dev/tsync0"});
    auto two = makeSession(second, {"Dev2", 0x5B52, "/dev/tsync1"});
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto enter = [&] {
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends as soon as the stored maximum is at
        // least now. With now = 2 and seen = 1 it stores 2, while a thread with now = 1 leaves
        // that 2 alone.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    };
    auto leave = [&] { --inside; };
    for (SessionParts* p : {&first, &second}) {
        ON_CALL(*p->manager, bringDownService()).WillByDefault(Invoke(enter));
        // A reset that lingers, so that an overlap would show.
        ON_CALL(*p->device, reset()).WillByDefault(Invoke([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }));
        ON_CALL(*p->manager, bringUpService()).WillByDefault(Invoke(leave));
    }
    // Twenty rounds on two boards at 5 ms each take at least 200 ms when serialised, with many
    // chances for the two threads to collide.
    constexpr int kRounds = 20;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) one->reset();
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) two->reset();
    });
    a.join();
    b.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(meroStandIn::deviceResetCount("Dev1"), static_cast<uint32_t>(kRounds));
    EXPECT_EQ(meroStandIn::deviceResetCount("Dev2"), static_cast<uint32_t>(kRounds));
}

TEST_F(Pxi410SessionConcurrency, LockFreeOperationsRunDuringAReset)
{
    auto session = makeSession();
    Gate boardReset;
    ON_CALL(*parts.device, reset()).WillByDefault(Invoke([&] { boardReset.waitAtGate(); }));
    ON_CALL(*parts.device, getFirmwareRevision()).WillByDefault(Return(0x17061512u));
    std::thread resetter([&] { session->reset(); });
    boardReset.awaitArrival();
    // The failed try shows that the reset holds the session lock exclusively while parked. Without
    // this check the calls below could pass with no lock held at all.
    ASSERT_FALSE(session->sessionLock.try_lock_shared());

    // A future can be waited for with a time limit, which a plain join cannot, so an operation
    // that blocks becomes a failed assertion instead of a hang.
    auto others = std::async(std::launch::async, [&] {
        session->enableGPSTimestamping();
        session->disableGPSTimestamping();
        char driver[16] = "";
        char firmware[16] = "";
        session->revisionQuery(driver, firmware);
        return std::string(firmware);
    });
    const bool finished = others.wait_for(kPatience) == std::future_status::ready;
    // The gate opens before the result is asserted. An early return would otherwise leave a
    // joinable thread behind, and the future's destructor would wait for a task that is still
    // blocked.
    boardReset.open();
    resetter.join();
    ASSERT_TRUE(finished) << "an operation without a lock waited for the reset";
    // The revision 0x17061512 reads as year 17, month 06, day 15 and hour 12, two hex digits
    // apiece.
    EXPECT_EQ(others.get(), "06/15/17 12:00");
}

// A reset held past a fork's second: the fork goes without the lock that
// serialises resets and leaves it to the reset's thread, so that a reset
// of another board begun after the fork still waits for it.
TEST_F(Pxi410SessionConcurrency, AResetThatOutlastsAForkStaysTheOnlyOneUnderWay)
{
    SessionParts first, second;
    auto one = makeSession(first, {"Dev1", 0x5B51, "/dev/tsync0"});
    auto two = makeSession(second, {"Dev2", 0x5B52, "/dev/tsync1"});
    Gate held;
    std::atomic<bool> secondReset{false};
    ON_CALL(*first.device, reset()).WillByDefault(Invoke([&] {
        timeline.mark("board reset 1");
        held.waitAtGate();
        timeline.mark("board reset 1 ends");
    }));
    ON_CALL(*second.device, reset()).WillByDefault(Invoke([&] {
        timeline.mark("board reset 2");
        secondReset = true;
    }));
    std::thread resetter([&] { one->reset(); });
    // The fork must fall inside the board reset, with the reset's locks taken, so the test waits
    // until that thread stands at the gate.
    held.awaitArrival();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and leaves the copied stdio buffers unflushed, so the
        // child ends without repeating the parent's output or its teardown.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    std::atomic<pid_t> tid{0};
    std::thread late([&] {
        tid = gettid();
        two->reset();
    });
    // The wait ends when the second reset has run, which is the overlap looked for, or when the
    // late thread sleeps in a futex call, which means that it waits for a lock. A tid of 0 means
    // that the thread has not yet started.
    while (!secondReset.load() && (tid.load() == 0 || threadwait::blockedInSyscall(tid.load()) != SYS_futex)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held.open();
    resetter.join();
    late.join();

    Events marks;
    for (const std::string& event : timeline.take()) {
        if (event.rfind("board reset", 0) == 0) {
            marks.push_back(event);
        }
    }
    EXPECT_EQ(marks, (Events{"board reset 1", "board reset 1 ends", "board reset 2"}));
}

TEST_F(Pxi410SessionConcurrency, ManyReadersOfOneSessionAllFinishAlongsideResets)
{
    auto session = makeSession();
    // The 8 threads make 4000 reads in all, so the time grows by less than 4000 ns from 7000000000
    // and the seconds stay at 7 throughout.
    std::atomic<uint64_t> clock{7000000000u};
    ON_CALL(*parts.device, getTime(testing::_)).WillByDefault(Invoke([&](uint64_t& time) {
        time = clock.fetch_add(1);
    }));
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                ViUInt32 seconds = 0, nanoseconds = 0;
                // Starting at 1 makes the later check for 0 prove that getTime wrote the fraction.
                ViUInt16 fraction = 1;
                session->getTime(&seconds, &nanoseconds, &fraction);
                if (seconds == 7 && fraction == 0) {
                    ++done;
                }
            }
        });
    }
    std::thread resetter([&] {
        for (int i = 0; i < 5; ++i) session->reset();
    });
    for (std::thread& reader : readers) reader.join();
    resetter.join();
    EXPECT_EQ(done.load(), kThreads * kCalls);
    EXPECT_EQ(meroStandIn::deviceResetCount("Dev1"), 5u);
}

}  // namespace
