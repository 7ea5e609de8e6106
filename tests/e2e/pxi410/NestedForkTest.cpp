// A fork made inside a fork handler of the program's: the program
// registers a prepare handler that forks once more before it loads
// libtamsa.so.1, or after loading it and before its first call. The main
// thread makes its first call, four threads open and close a 410 without
// end, and the main thread forks again and again. The handler forks once
// another thread waits for the registry's lock, which the outer fork holds:
// where the inner fork gave the locks back, the threads would go on taking
// them until the outer fork's child inherits one held. Every child, the
// inner ones too, opens a 410, a 220T and a local time reference of its
// own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/ExitingChild.h"
#include "common/ThreadWait.h"
#include "tamsa.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = 120s;
constexpr auto kChildAllowed = 30s;
constexpr int kForks = 5;
constexpr int kOpeners = 4;
constexpr const char* kOwnSessions[] = {"Dev1", "Router", "sync://localhost/Dev1"};

// Set in the children: a leak checker at their exit would find what their
// parent's other threads hold, whose stacks it lacks; and once the library
// is loaded at run time, its scan of their thread-local storage crashes.
bool noLeakCheck = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return noLeakCheck ? 1 : 0; }

namespace {

decltype(&tamsa_init) init = nullptr;
decltype(&tamsa_close) closeSession = nullptr;

bool load() {
    void* const library = dlopen(TAMSA_LIBRARY, RTLD_NOW);
    if (library != nullptr) {
        init = reinterpret_cast<decltype(init)>(dlsym(library, "tamsa_init"));
        closeSession = reinterpret_cast<decltype(closeSession)>(dlsym(library, "tamsa_close"));
    }
    return init != nullptr && closeSession != nullptr;
}

// "<resource> <status>, ..." of the child's own sessions, each opened and
// closed.
std::string openSessionsOfItsOwn(bool& allOpened) {
    std::string line;
    allOpened = true;
    for (const char* resource : kOwnSessions) {
        ViSession vi = 0;
        const ViStatus status = init(resource, VI_FALSE, VI_FALSE, &vi);
        char text[96];
        std::snprintf(text, sizeof text, "%s%s 0x%08X", line.empty() ? "" : ", ", resource,
                      static_cast<unsigned>(status));
        line += text;
        allOpened = allOpened && status == VI_SUCCESS;
        closeSession(vi);
    }
    return line;
}

// A thread that closes handle 0 without end, which takes nothing but the
// registry's lock.
std::atomic<pid_t> closer{0};
std::atomic<bool> forkAgainAtTheNextFork{false};
// Not waited for in the handler: an inner child's open may wait for the
// configuration file's lock, which an opener holds while it waits for the
// outer fork to end.
std::vector<pid_t> innerChildren;

void forkAgain() {
    if (!forkAgainAtTheNextFork.exchange(false)) {
        return;
    }
    threadwait::waitUntil([] { return threadwait::blockedInSyscall(closer.load()) == SYS_futex; }, kChildAllowed);
    const pid_t inner = fork();
    if (inner == 0) {
        noLeakCheck = true;
        bool allOpened = false;
        openSessionsOfItsOwn(allOpened);
        _exit(allOpened ? 0 : 1);
    }
    innerChildren.push_back(inner);
}

// How many of the inner children opened their sessions and ended; those
// not ended within the time allowed are killed.
int innerChildrenThatOpened() {
    int opened = 0;
    const auto until = std::chrono::steady_clock::now() + kChildAllowed;
    for (const pid_t inner : innerChildren) {
        int status = -1;
        while (inner > 0 && waitpid(inner, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(inner, SIGKILL);
            }
            std::this_thread::sleep_for(1ms);
        }
        opened += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    return opened;
}

enum class Registered { beforeTheLoad, beforeTheFirstCall };

int forkInsideAForkHandlerBesideOpeners(Registered registered) {
    noLeakCheck = true;
    if (registered == Registered::beforeTheLoad) {
        pthread_atfork(forkAgain, nullptr, nullptr);
    }
    if (!load()) {
        std::printf("libtamsa not loaded: %s\n", dlerror());
        return 2;
    }
    if (registered == Registered::beforeTheFirstCall) {
        pthread_atfork(forkAgain, nullptr, nullptr);
    }
    ViSession vi = 0;
    if (init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS || closeSession(vi) != VI_SUCCESS) {
        return 3;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kOpeners; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                ViSession card = 0;
                init("Dev1", VI_FALSE, VI_FALSE, &card);
                closeSession(card);
            }
        });
    }
    threads.emplace_back([&] {
        closer = gettid();
        while (!stop.load()) closeSession(0);
    });
    while (closer.load() == 0) std::this_thread::sleep_for(1ms);
    int childrenThatOpened = 0;
    for (int k = 0; k < kForks; ++k) {
        forkAgainAtTheNextFork = true;
        const exitingchild::Result child = exitingchild::runAndExitWithin(kChildAllowed, [] {
            bool allOpened = false;
            std::printf("child: %s\n", openSessionsOfItsOwn(allOpened).c_str());
            return allOpened ? 0 : 1;
        });
        if (child.exitedWithZero()) {
            ++childrenThatOpened;
        } else {
            std::printf("a child ended with %d%s\n%s", child.status, child.killed ? ", killed" : "",
                        child.output.c_str());
        }
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::printf("children that opened their sessions: %d of %d, inner children: %d of %d\n", childrenThatOpened,
                kForks, innerChildrenThatOpened(), kForks);
    std::fflush(stdout);
    return 0;
}

TEST(NestedFork, EveryChildOpensSessionsOfItsOwnBesideThreadsThatOpenAndClose) {
    const struct {
        const char* label;
        Registered registered;
    } rows[] = {
        {"registered before the library's load", Registered::beforeTheLoad},
        {"registered after the load and before the first call", Registered::beforeTheFirstCall},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const exitingchild::Result result = exitingchild::runAndExitWithin(
            kAllowed, [&] { return forkInsideAForkHandlerBesideOpeners(row.registered); });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << "\n" << result.output;
        EXPECT_NE(result.output.find("children that opened their sessions: 5 of 5, inner children: 5 of 5\n"),
                  std::string::npos)
            << result.output;
    }
}

}  // namespace
