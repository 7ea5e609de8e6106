// A fork made inside a fork handler of the program's, while another thread
// holds the registry's lock for good. The handler is registered before the
// library registers its own at load (by a constructor that runs before the
// library's), after that and before the process's first call, which
// registers them again, or after that call; it forks once more, and that
// inner child uses the library and ends at once. Registered before the
// library's handlers that the fork runs, the program's runs after them: the
// outer fork waits its second once and says so once, and the inner fork
// neither takes nor gives back what the outer one holds. Registered after
// them (after the first call, or after the load where the fork comes before
// any call), it runs first, before the outer fork has taken anything: the
// inner fork waits a second of its own, and the outer one its second after
// it. Both children renew what they inherited held and use the library.
// Each case runs in a process of its own.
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

enum class Registered { beforeTheLibrary, beforeTheFirstCall, afterTheFirstCall, afterTheLoadWithNoCallYet };

int forkInsideAForkHandler(Registered registered) {
    // The newer of the two runs first and forks.
    if (registered == Registered::beforeTheFirstCall || registered == Registered::afterTheLoadWithNoCallYet) {
        pthread_atfork(forkAgain, nullptr, nullptr);
    }
    if (registered != Registered::afterTheLoadWithNoCallYet) {
        const qxdynlib::ExitGate::Call first;
    }
    if (registered == Registered::afterTheFirstCall) {
        pthread_atfork(forkAgain, nullptr, nullptr);
    }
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
    std::printf("the fork waited out two seconds: %d\n", child.forkTook >= 2 * qxdynlib::ExitGate::kPatience);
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

// `waits`: the seconds the outer fork took in all, one each for itself and
// for every fork nested in it that waited.
void expectWaitsAndTwoChildrenThatUseTheLibrary(Registered registered, std::size_t waits) {
    const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
        childOfThreads = true;
        return forkInsideAForkHandler(registered);
    });
    EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
    EXPECT_NE(result.output.find("the fork waited out its second: 1\n"), std::string::npos) << result.output;
    if (waits > 1) {
        EXPECT_NE(result.output.find("the fork waited out two seconds: 1\n"), std::string::npos) << result.output;
    }
    EXPECT_NE(result.output.find("the inner child ended with 0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("the child ended with 0\nchild: uses the library 1\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(countOf(result.output, "fork: 1000 ms passed with locks of the library still held by other threads "
                                     "(registry); the child renews them and what they guard\n"),
              waits)
        << result.output;
}

TEST(NestedFork, InAHandlerRegisteredBeforeTheLibrarysOwn) {
    expectWaitsAndTwoChildrenThatUseTheLibrary(Registered::beforeTheLibrary, 1);
}

TEST(NestedFork, InAHandlerRegisteredAfterTheLibrarysLoadAndBeforeItsFirstCall) {
    expectWaitsAndTwoChildrenThatUseTheLibrary(Registered::beforeTheFirstCall, 1);
}

TEST(NestedFork, InAHandlerRegisteredAfterTheFirstCallWaitsASecondOfItsOwn) {
    expectWaitsAndTwoChildrenThatUseTheLibrary(Registered::afterTheFirstCall, 2);
}

// A fork before the first call runs only the handlers registered at load.
TEST(NestedFork, InAHandlerRegisteredAfterTheLibrarysLoadWithNoCallYetWaitsASecondOfItsOwn) {
    expectWaitsAndTwoChildrenThatUseTheLibrary(Registered::afterTheLoadWithNoCallYet, 2);
}

}  // namespace
