// The locks of the library's process-wide state, held by another thread
// across a fork and across the exit. Held for good by a call, as a thread
// that is stopped or that waits on something without end would hold them:
// a fork takes each by its deadline, returns once its second is over, says
// which it went without, and its child renews those and forgets what they
// guard; the exit's teardown takes each by the exit's deadline and leaves
// what a lock still held guards as it is, saying so. Let go a little under
// the second after the fork, or the exit, began to wait for it: both wait
// for it and go on with what it guards, whatever the wall clock reads,
// since their deadlines count on the monotonic clock. Each case runs in a
// process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/Globals.h"
#include "common/ExitingChild.h"
#include "common/ThreadWait.h"
#include "config/ConfigurationData.h"
#include "support/ExitGate.h"
#include "unit/api/IdleSession.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = std::chrono::milliseconds(30s);

// Set in the child: a leak checker at its exit would find what its
// parent's other threads hold, whose stacks it lacks.
bool childOfThreads = false;

// How far the wall clock, as this process reads it, is from the kernel's:
// the view of a process whose clock a time service stepped just after it
// read it.
std::atomic<long> wallClockAhead{0};

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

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

struct Row {
    const char* name;
    tamsa::RecursiveMutex& (*mutex)();
    // Puts something where the lock guards it, before the lock is held.
    void (*fill)();
    // What the child does with what the lock guards; prints one line.
    void (*use)();
};

tamsa::RecursiveMutex& registryMutex() { return tamsa::getSessionDB().mutex; }
tamsa::RecursiveMutex& cacheMutex() { return tamsa::getConfigurationCacheMutex(); }
tamsa::RecursiveMutex& clientLibraryMutex() { return tamsa::getTdmClientLibraryHolder().mutex; }

void registerASession() { tamsa::getSessionDB().registerSession(std::make_shared<IdleSession>()); }

void cacheAConfiguration() {
    const std::lock_guard<tamsa::RecursiveMutex> lock(tamsa::getConfigurationCacheMutex());
    tamsa::getConfigurationCache() = std::make_shared<const qxjsonconfig::ConfigurationData>();
}

int aLibrary = 0;

void holdALibrary() {
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    const std::lock_guard<tamsa::RecursiveMutex> lock(holder.mutex);
    holder.library = std::shared_ptr<void>(&aLibrary, [](void*) {});
}

void registerAndFind() {
    tamsa::SessionDB& db = tamsa::getSessionDB();
    std::size_t inherited = 0;
    {
        const std::lock_guard<tamsa::RecursiveMutex> lock(db.mutex);
        inherited = db.sessions.size();
    }
    const auto session = std::make_shared<IdleSession>();
    const uint32_t id = db.registerSession(session);
    const bool found = db.getSession(id) == session;
    db.removeSession(id);
    std::printf("child: %zu of its parent's sessions kept, a session of its own registered and found %d\n", inherited,
                found);
}

void takeTheCache() {
    const std::lock_guard<tamsa::RecursiveMutex> lock(tamsa::getConfigurationCacheMutex());
    std::printf("child: the configuration cache taken, empty %d\n", tamsa::getConfigurationCache() == nullptr);
}

void takeTheClientLibrary() {
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    const std::lock_guard<tamsa::RecursiveMutex> lock(holder.mutex);
    std::printf("child: the client library's holder taken, empty %d\n", holder.library == nullptr);
}

const Row kRows[] = {
    {"registry", registryMutex, registerASession, registerAndFind},
    {"configuration cache", cacheMutex, cacheAConfiguration, takeTheCache},
    {"client library", clientLibraryMutex, holdALibrary, takeTheClientLibrary},
};

// What the child prints where the fork took the lock, and where it did not.
std::string childLine(std::size_t row, bool taken) {
    const std::string lines[][2] = {
        {"child: 0 of its parent's sessions kept, a session of its own registered and found 1\n",
         "child: 1 of its parent's sessions kept, a session of its own registered and found 1\n"},
        {"child: the configuration cache taken, empty 1\n", "child: the configuration cache taken, empty 0\n"},
        {"child: the client library's holder taken, empty 1\n", "child: the client library's holder taken, empty 0\n"},
    };
    return lines[row][taken ? 1 : 0];
}

std::string forkWentWithout(const Row& row) {
    return " ms passed with locks of the library still held by other threads (" + std::string(row.name) +
           "); the child renews them and what they guard\n";
}

std::string exitWentWithout(const Row& row) {
    return " ms passed with locks still held by calls of other threads (" + std::string(row.name) +
           "); what they guard is left as it is\n";
}

// `inParent` runs in the parent once the fork has returned.
void forkAndReport(const Row& row, const std::function<void()>& inParent = {}) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(
        kAllowed / 2,
        [&] {
            childOfThreads = true;
            row.use();
            return 0;
        },
        fork, inParent);
    std::printf("the fork waited out its second: %d\n", child.forkTook >= qxdynlib::ExitGate::kPatience);
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    std::fflush(stdout);
}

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

// The lock is held by a thread outside any call, as another thread's fork
// holds it: the exit does not wait for a call to end first. Held for good,
// or taken anew for the fork and for the exit, and each time let go 300 ms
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
            while (threadwait::blockedInSyscall(mainThread) != SYS_futex && !forkReturned.load()) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(300ms);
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
