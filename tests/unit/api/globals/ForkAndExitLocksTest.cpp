// The locks of the library's process-wide state, held for good by a call
// of another thread, as a thread that is stopped or that waits on
// something without end would hold them. A fork takes each by its
// deadline: it returns once its second is over, says which it went
// without, and its child renews those and uses what they guard. The exit's
// teardown takes each by the exit's deadline and leaves what a lock still
// held guards as it is, saying so. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/Globals.h"
#include "unit/api/IdleSession.h"
#include "common/ExitingChild.h"
#include "support/ExitGate.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = std::chrono::milliseconds(30s);

// Set in the child: a leak checker at its exit would find what its
// parent's other threads hold, whose stacks it lacks.
bool childOfThreads = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

struct Row {
    const char* name;
    tamsa::RecursiveMutex& (*mutex)();
    // What the child does with what the lock guards; prints one line.
    void (*use)();
};

tamsa::RecursiveMutex& registryMutex() { return tamsa::getSessionDB().mutex; }
tamsa::RecursiveMutex& cacheMutex() { return tamsa::getConfigurationCacheMutex(); }
tamsa::RecursiveMutex& clientLibraryMutex() { return tamsa::getTdmClientLibraryHolder().mutex; }

void registerAndFind() {
    tamsa::SessionDB& db = tamsa::getSessionDB();
    const auto session = std::make_shared<IdleSession>();
    const uint32_t id = db.registerSession(session);
    const bool found = db.getSession(id) == session;
    db.removeSession(id);
    std::printf("child: a session of its own registered and found %d\n", found);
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
    {"registry", registryMutex, registerAndFind},
    {"configuration cache", cacheMutex, takeTheCache},
    {"client library", clientLibraryMutex, takeTheClientLibrary},
};

// Another thread's call takes the lock and keeps it; the main thread forks,
// then exits.
int holdForkAndExit(const Row& row) {
    std::atomic<bool> held{false};
    std::thread([&] {
        const qxdynlib::ExitGate::Call call;
        row.mutex().lock();
        held = true;
        for (;;) std::this_thread::sleep_for(1h);
    }).detach();
    while (!held.load()) std::this_thread::sleep_for(1ms);
    const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed / 2, [&] {
        childOfThreads = true;
        row.use();
        return 0;
    });
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    std::fflush(stdout);
    return 0;
}

TEST(ForkAndExitLocks, ALockHeldForGoodHoldsNeitherAForkNorTheExitBeyondItsSecond) {
    const std::string childLines[] = {"child: a session of its own registered and found 1\n",
                                      "child: the configuration cache taken, empty 1\n",
                                      "child: the client library's holder taken, empty 1\n"};
    for (std::size_t k = 0; k < std::size(kRows); ++k) {
        const Row& row = kRows[k];
        SCOPED_TRACE(row.name);
        const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
            childOfThreads = true;
            return holdForkAndExit(row);
        });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
        EXPECT_NE(result.output.find("the child ended with 0\n" + childLines[k]), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" ms passed with locks of the library still held by other threads (" +
                                     std::string(row.name) + "); the child renews them and what they guard\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(" ms passed with locks still held by calls of other threads (" +
                                     std::string(row.name) + "); what they guard is left as it is\n"),
                  std::string::npos)
            << result.output;
    }
}

}  // namespace
