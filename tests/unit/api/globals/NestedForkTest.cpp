// A fork made inside a fork handler of the program's, while another thread
// holds the registry's lock for good. The handler is registered before the
// library registers its own at load (by a constructor that runs before the
// library's), or after that and before the process's first call, which
// registers them again; it forks once more, and that inner child uses the
// library and ends at once. The outer fork waits its second once and says
// so once; the inner fork neither takes nor gives back what the outer one
// holds, and both children renew what they inherited held and use the
// library. Each case runs in a process of its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/Globals.h"
#include "common/ExitingChild.h"
#include "support/ExitGate.h"
#include "unit/api/IdleSession.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = std::chrono::milliseconds(30s);

// Set in the children: a leak checker at their exit would find what their
// parent's other threads hold, whose stacks it lacks.
bool childOfThreads = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

// Whether the child's own session is registered and found, and the
// configuration cache taken.
bool usesTheLibrary() {
    tamsa::SessionDB& db = tamsa::getSessionDB();
    const auto session = std::make_shared<IdleSession>();
    const uint32_t id = db.registerSession(session);
    const bool found = db.getSession(id) == session;
    db.removeSession(id);
    const std::lock_guard<tamsa::RecursiveMutex> lock(tamsa::getConfigurationCacheMutex());
    return found;
}

// The next fork's handler forks once more.
std::atomic<bool> forkAgainAtTheNextFork{false};
int innerChild = -1;

void forkAgain() {
    if (!forkAgainAtTheNextFork.exchange(false)) {
        return;
    }
    const pid_t inner = fork();
    if (inner == 0) {
        childOfThreads = true;
        _exit(usesTheLibrary() ? 0 : 1);
    }
    if (inner < 0 || waitpid(inner, &innerChild, 0) != inner) {
        innerChild = -1;
    }
}

// The library's first initialiser has priority 101; only a priority the
// compiler keeps for itself comes surely before it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wprio-ctor-dtor"
__attribute__((constructor(100))) void registerBeforeTheLibrary() { pthread_atfork(forkAgain, nullptr, nullptr); }
#pragma GCC diagnostic pop

enum class Registered { beforeTheLibrary, beforeTheFirstCall };

int forkInsideAForkHandler(Registered registered) {
    // The newer of the two runs first and forks.
    if (registered == Registered::beforeTheFirstCall) {
        pthread_atfork(forkAgain, nullptr, nullptr);
    }
    { const qxdynlib::ExitGate::Call first; }
    std::atomic<bool> held{false};
    std::thread([&] {
        tamsa::getSessionDB().mutex.lock();
        held = true;
        for (;;) std::this_thread::sleep_for(1h);
    }).detach();
    while (!held.load()) std::this_thread::sleep_for(1ms);
    forkAgainAtTheNextFork = true;
    const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed / 2, [] {
        childOfThreads = true;
        std::printf("child: uses the library %d\n", usesTheLibrary());
        return 0;
    });
    std::printf("the fork waited out its second: %d\n", child.forkTook >= qxdynlib::ExitGate::kPatience);
    std::printf("the inner child ended with %d\n", innerChild);
    std::printf("the child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "", child.output.c_str());
    std::fflush(stdout);
    // The exit's wait for the registry's lock is none of this test's.
    _exit(0);
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

void expectOneWaitAndTwoChildrenThatUseTheLibrary(Registered registered) {
    const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
        childOfThreads = true;
        return forkInsideAForkHandler(registered);
    });
    EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
    EXPECT_NE(result.output.find("the fork waited out its second: 1\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("the inner child ended with 0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("the child ended with 0\nchild: uses the library 1\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(countOf(result.output, "fork: 1000 ms passed with locks of the library still held by other threads "
                                     "(registry); the child renews them and what they guard\n"),
              1u)
        << result.output;
}

TEST(NestedFork, InAHandlerRegisteredBeforeTheLibrarysOwn) {
    expectOneWaitAndTwoChildrenThatUseTheLibrary(Registered::beforeTheLibrary);
}

TEST(NestedFork, InAHandlerRegisteredAfterTheLibrarysLoadAndBeforeItsFirstCall) {
    expectOneWaitAndTwoChildrenThatUseTheLibrary(Registered::beforeTheFirstCall);
}

}  // namespace
