// Two moves of the exit teardown at once, on two threads. The C library's
// registration of exit handlers is wrapped at link time (--wrap), so that
// the first move can be held inside, where it registers the teardown anew
// with the pair it replaces already released, until the second move has
// begun and waits for it. A second move that went on meanwhile would find
// nothing under the key and register the teardown twice; with the two
// releasing each other's registrations, they could go on for ever.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/ExitingChild.h"
#include "support/ExitGate.h"
#include "support/ExitTeardown.h"

namespace {

using qxdynlib::ExitGate;
using qxdynlib::ExitTeardown;

constexpr auto kLong = std::chrono::seconds(20);

// The thread whose next registration is held, while it has none held.
std::atomic<pid_t> holdIn{0};
std::atomic<bool> held{false};
// The thread of the second move, once its step is about to end.
std::atomic<pid_t> second{0};
// Registrations the second move made while the first was held.
std::atomic<int> madeInside{0};

// Whether the thread is blocked in a wait for a lock, as the system call
// it is in tells.
bool waitsForALock(pid_t thread) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_futex;
}

void holdUntilTheSecondMoveWaitsOrIsInside() {
    held = true;
    const auto until = std::chrono::steady_clock::now() + kLong;
    while (std::chrono::steady_clock::now() < until && madeInside.load() == 0) {
        const pid_t other = second.load();
        if (other != 0 && waitsForALock(other)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held = false;
}

}  // namespace

extern "C" int __real___cxa_atexit(void (*function)(void*), void* argument, void* owner);

extern "C" int __wrap___cxa_atexit(void (*function)(void*), void* argument, void* owner) {
    const pid_t self = gettid();
    pid_t armed = self;
    if (holdIn.compare_exchange_strong(armed, 0)) {
        holdUntilTheSecondMoveWaitsOrIsInside();
    } else if (held.load() && self == second.load()) {
        ++madeInside;
    }
    return __real___cxa_atexit(function, argument, owner);
}

namespace {

void sayTeardown() {
    static const char text[] = "the teardown\n";
    if (write(1, text, sizeof text - 1) < 0) {
        std::abort();
    }
}

void waitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The moves take their turns, and the teardown, registered once, runs once.
TEST(ExitTeardown, TwoMovesAtOnceTakeTheirTurns) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(kLong * 2, [] {
        using Step = ExitGate::PlatformCall;
        ExitTeardown::install(sayTeardown);
        std::thread first([] {
            const Step step(Step::Teardown::moves);
            holdIn = gettid();
        });
        waitUntil(held);
        std::thread other([] {
            const Step step(Step::Teardown::moves);
            second = gettid();
        });
        first.join();
        other.join();
        std::printf("registrations of the second move inside the first: %d\n", madeInside.load());
        std::fflush(stdout);
        return 0;
    });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_EQ(child.output, "registrations of the second move inside the first: 0\nthe teardown\n");
}

}  // namespace
