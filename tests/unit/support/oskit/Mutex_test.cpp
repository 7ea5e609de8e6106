/*
 * Exercises Mutex with real threads: recursion, unlocks by threads that do not own it, and timed
 * locks. Most of these tests end by asking a second thread to take the mutex, because the owner
 * itself could relock it at any depth and would not notice a lock left behind. The remaining tests
 * cover the realtime kernel flag, read from files with chosen content and from the running kernel,
 * and a sleep that must last its full time under a stream of signals.
 */
#include "support/oskit/Mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/oskit/RealtimeKernel.h"
#include "support/oskit/Sleep.h"
#include "common/ThreadWait.h"

namespace {

using qx::oskit::Mutex;

// Long enough that only a mutex left locked runs into it.
constexpr auto kHangGuard = std::chrono::seconds(20);

// Whether another thread can take and release the mutex now.
bool anotherThreadCanLock(const Mutex& mutex) {
    // Shared with the thread, because a detached thread can outlive this function.
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    std::thread other([mutex, taken] {
        // A failed lock leaves the promise unset, so the caller sees it as a timeout after the
        // full guard time.
        if (mutex.lock()) {
            mutex.unlock();
            taken->set_value();
        }
    });
    const bool ok = future.wait_for(kHangGuard) == std::future_status::ready;
    if (ok) {
        other.join();
    } else {
        // Joining a thread stuck on the mutex would hang the test, and destroying a joinable
        // std::thread ends the program, so it is let go.
        other.detach();
    }
    return ok;
}

TEST(MutexTest, IsRecursiveAndSerialisesThreads) {
    Mutex mutex = Mutex::create();
    ASSERT_TRUE(mutex.isValid());
    // Deliberately not atomic: only the mutex protects it, so a lost increment shows up as a total
    // below 4 * 5000 = 20000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ASSERT_TRUE(mutex.lock());
                // Would block forever on a mutex that is not recursive.
                ASSERT_TRUE(mutex.lock());
                ++counter;
                mutex.unlock();
                mutex.unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 4 * 5000);
    EXPECT_TRUE(anotherThreadCanLock(mutex));
    mutex.destroy();
    EXPECT_FALSE(mutex.isValid());
}

TEST(MutexTest, UnlockFromAThreadThatDoesNotOwnItChangesNothing) {
    Mutex mutex = Mutex::create();
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock());
    // Each thread is joined at once, so both foreign unlocks happen while this thread holds the
    // mutex at depth two. Had they counted, the depth would already be zero.
    std::thread([&] { mutex.unlock(); }).join();
    std::thread([&] { mutex.unlock(); }).join();
    // The owner's depth is intact: two unlocks release it, not fewer, not more.
    mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(anotherThreadCanLock(mutex));
    mutex.destroy();
}

TEST(MutexTest, ForeignUnlocksRacingTheOwnersWorkAreHarmless) {
    Mutex mutex = Mutex::create();
    std::atomic<bool> working{true};
    long counter = 0;
    std::thread owner([&] {
        for (int i = 0; i < 20000; ++i) {
            ASSERT_TRUE(mutex.lock());
            ++counter;
            mutex.unlock();
        }
        working = false;
    });
    // Reads the owner while the other thread takes and releases the mutex.
    std::thread stranger([&] {
        // This thread never locks, so each of its unlocks must do nothing, whether the owner holds
        // the mutex at that moment or not.
        while (working.load()) {
            mutex.unlock();
        }
    });
    owner.join();
    stranger.join();
    EXPECT_EQ(counter, 20000);
    EXPECT_TRUE(anotherThreadCanLock(mutex));
    mutex.destroy();
}

TEST(MutexTest, APriorityInheritingMutexWorksToo) {
    Mutex mutex = Mutex::createWithPriorityInheritance(true);
    ASSERT_TRUE(mutex.isValid());
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock());
    mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(anotherThreadCanLock(mutex));
    mutex.destroy();
}

// Another thread's timed lock of a mutex held here: it gives up at its
// deadline, and takes the mutex let go while it waits. The holder's own
// takes it at once, the mutex being recursive.
TEST(MutexTest, ATimedLockEndsAtItsDeadlineOrTakesTheMutexLetGoBeforeIt) {
    using namespace std::chrono_literals;
    // Carries the result back to the test thread, where it is checked.
    struct Outcome {
        bool taken = false;
        std::chrono::steady_clock::duration waited{};
    };
    for (const bool priorityInheritance : {false, true}) {
        SCOPED_TRACE(priorityInheritance ? "priority inheritance" : "plain");
        Mutex mutex = Mutex::createWithPriorityInheritance(priorityInheritance);
        ASSERT_TRUE(mutex.lock());
        // Raises this thread's depth from one to two; the unlock after it goes back to one, so the
        // mutex is still held when the rounds below begin.
        EXPECT_TRUE(mutex.lockUntil(std::chrono::steady_clock::now() + 200ms));
        mutex.unlock();
        // The held round has to come first: the other one gives up this thread's only lock.
        for (const bool letGo : {false, true}) {
            SCOPED_TRACE(letGo ? "let go while it waits" : "held");
            // The held round should run out, so 200 ms is enough. When the mutex is let go, the
            // deadline is the 20 second guard, so it cannot pass before the release on a slow
            // machine.
            const auto patience = letGo ? std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard) : 200ms;
            // Zero means that the other thread has not yet published its id.
            auto waiter = std::make_shared<std::atomic<pid_t>>(0);
            auto outcome = std::make_shared<std::promise<Outcome>>();
            auto timed = outcome->get_future();
            // Everything is captured by value, since the thread may be detached below and outlive
            // these locals.
            std::thread other([mutex, patience, waiter, outcome] {
                *waiter = gettid();
                // The deadline and the measured time share this starting point, so a lock that
                // gives up no earlier than its deadline has waited at least the full patience.
                const auto start = std::chrono::steady_clock::now();
                Outcome result;
                result.taken = mutex.lockUntil(start + patience);
                result.waited = std::chrono::steady_clock::now() - start;
                // Only the thread that took the mutex can release it, and it must do so before the
                // final check that another thread can lock it.
                if (result.taken) {
                    mutex.unlock();
                }
                outcome->set_value(result);
            });
            if (letGo) {
                // Hold the release back until the other thread is seen waiting, in a futex call or
                // asleep between tries; otherwise it might find the mutex already free. The
                // zero-length wait on the future ends the loop if the lock returned early.
                while ((waiter->load() == 0 || (threadwait::blockedInSyscall(waiter->load()) != SYS_futex &&
                                                !threadwait::sleepsBetweenTries(waiter->load()))) &&
                       timed.wait_for(0ms) != std::future_status::ready) {
                    std::this_thread::sleep_for(1ms);
                }
                mutex.unlock();
            }
            const bool ended = timed.wait_for(kHangGuard) == std::future_status::ready;
            if (!ended) {
                // Detach before FAIL, which returns from the test and would destroy a joinable
                // thread.
                other.detach();
                FAIL() << "the timed lock did not end";
            }
            other.join();
            const Outcome result = timed.get();
            EXPECT_EQ(result.taken, letGo);
            if (!letGo) {
                // Only the lower bound is exact; scheduling may add delay after the deadline.
                EXPECT_GE(result.waited, patience);
            }
        }
        EXPECT_TRUE(anotherThreadCanLock(mutex));
        mutex.destroy();
    }
}

TEST(MutexTest, AnInvalidHandleLocksNothing) {
    // A default-constructed handle has no mutex behind it: lock reports false, while unlock and
    // destroy must return without effect.
    Mutex none;
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.lock());
    none.unlock();
    none.destroy();
}

// A uniquely named file that is removed with the object. It cannot be copied, since two objects
// would unlink the same path.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // A writable array, because mkstemp replaces the X characters in place; the path is
        // therefore copied only after the call.
        char pattern[] = "/tmp/oskit-rt-XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        if (fd >= 0) {
            (void)!write(fd, content.data(), content.size());
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

TEST(RealtimeKernelTest, TheFlagIsSetExactlyWhenTheFirstByteIsOne) {
    // Only the first byte counts: a newline after the 1 is harmless, but a space before it makes
    // the answer false, as does an empty file.
    const struct {
        const char* content;
        bool expected;
    } cases[] = {{"1", true}, {"1\n", true}, {"0\n", false}, {"", false}, {" 1", false}, {"yes", false}};
    for (const auto& c : cases) {
        TempFile file(c.content);
        EXPECT_EQ(qx::oskit::readRealtimeFlag(file.path()), c.expected) << '"' << c.content << '"';
    }
    // A file that cannot be opened counts as not realtime.
    EXPECT_FALSE(qx::oskit::readRealtimeFlag("/nonexistent/realtime"));
}

TEST(RealtimeKernelTest, ThreadsAskingAtOnceAgreeWithTheKernel) {
    std::ifstream file("/sys/kernel/realtime");
    const bool expected = file.good() && file.peek() == '1';
    // A starting gate: the eight threads spin on it so that their calls overlap as closely as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::future<bool>> answers;
    for (int t = 0; t < 8; ++t) {
        answers.push_back(std::async(std::launch::async, [&go] {
            while (!go.load()) {
            }
            return qx::oskit::isRealtimeKernel();
        }));
    }
    go = true;
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get(), expected);
    }
    EXPECT_EQ(qx::oskit::isRealtimeKernel(), expected);
}

// At namespace scope because a signal handler is a plain function and cannot capture; atomic
// because it is changed from the handler.
std::atomic<int> interruptions{0};

void countInterruption(int) { ++interruptions; }

TEST(SleepTest, SignalsDoNotShortenTheSleep) {
    struct sigaction action {};
    action.sa_handler = countInterruption;
    action.sa_flags = 0;  // no SA_RESTART: the sleep is interrupted with EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

    std::atomic<bool> sleeping{true};
    // The signals are aimed at this very thread, since only a signal handled by the sleeping
    // thread interrupts its sleep.
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([&] {
        // One signal about every 2 ms, so a 100 ms sleep can be interrupted up to some 50 times.
        while (sleeping.load()) {
            pthread_kill(sleeper, SIGUSR2);
            usleep(2000);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    qx::oskit::sleepMilliseconds(100);
    const auto slept = std::chrono::steady_clock::now() - start;
    sleeping = false;
    // Join before restoring the old handler: a late SIGUSR2 under the default action would end the
    // process.
    interrupter.join();
    sigaction(SIGUSR2, &previous, nullptr);

    // Without at least one interruption the duration below would prove nothing.
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_GE(slept, std::chrono::milliseconds(100));
}

}  // namespace
