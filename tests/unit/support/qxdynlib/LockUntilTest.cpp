// A wait for a lock by a deadline where the system's timed lock refuses the
// monotonic clock, as one that lacks it for a priority-inheritance mutex
// does: a stand-in for pthread_mutex_clocklock refuses every call with
// EINVAL. The wait goes on by short tries until its deadline: it takes a
// lock let go while it tries, and gives up at the deadline, not before,
// where the lock stays held. The thread checker's builds never ask the
// timed lock: they wait by tries alone.
#include "support/LockUntil.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/RecursiveMutex.h"
#include "common/ThreadWait.h"

namespace {

std::atomic<int> refusals{0};

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const timespec*) noexcept {
    ++refusals;
    return EINVAL;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only tells a hang from a slow machine.
constexpr auto kHangGuard = std::chrono::milliseconds(20s);

struct Kind {
    const char* name;
    bool priorityInheritance;
};

TEST(LockUntil, WhereTheTimedLockRefusesTheMonotonicClockTriesUntilTheDeadline) {
    for (const Kind kind : {Kind{"plain", false}, Kind{"recursive, priority inheritance", true}}) {
        for (const bool letGo : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (letGo ? ", let go while it tries" : ", held"));
            std::mutex plain;
            tamsa::RecursiveMutex recursive;
            ASSERT_EQ(recursive.create(), 0);
            pthread_mutex_t* const mutex = kind.priorityInheritance ? nullptr : plain.native_handle();
            const auto lock = [&] { kind.priorityInheritance ? recursive.lock() : plain.lock(); };
            const auto unlock = [&] { kind.priorityInheritance ? recursive.unlock() : plain.unlock(); };
            const auto lockUntil = [&](Clock::time_point until) {
                return kind.priorityInheritance ? recursive.lockUntil(until) : qxdynlib::lockUntil(mutex, until);
            };
            lock();
            const auto patience = letGo ? std::chrono::duration_cast<std::chrono::milliseconds>(2 * kHangGuard) : 200ms;
            std::atomic<pid_t> waiter{0};
            std::atomic<bool> ended{false};
            bool taken = false;
            Clock::duration waited{};
            std::thread other([&] {
                waiter = gettid();
                const auto start = Clock::now();
                taken = lockUntil(start + patience);
                waited = Clock::now() - start;
                if (taken) {
                    unlock();
                }
                ended = true;
            });
            if (letGo) {
                // Let go some tries after the waiter began them.
                threadwait::waitUntil(
                    [&] { return ended.load() || (waiter.load() != 0 && threadwait::sleepsBetweenTries(waiter)); },
                    kHangGuard);
                std::this_thread::sleep_for(50ms);
                unlock();
                other.join();
            } else {
                other.join();
                unlock();
            }
            EXPECT_EQ(taken, letGo);
            if (!letGo) {
                EXPECT_GE(waited, patience);
            }
#if !defined(__SANITIZE_THREAD__)
            EXPECT_GT(refusals.exchange(0), 0);
#endif
        }
    }
}

}  // namespace
