// The gate that the process's exit closes, and the exit teardown it
// moves. Closing it is for good, so each case closes it in a child process
// of its own.
#include "support/ExitGate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/ExitOutcome.h"
#include "common/ExitingChild.h"
#include "support/ExitTeardown.h"
#include "support/mero/MeroLib.h"
#include "support/qxdynlib.h"

namespace {

using qxdynlib::ExitGate;
using qxdynlib::ExitTeardown;

constexpr auto kLong = std::chrono::seconds(20);
constexpr auto kShort = std::chrono::milliseconds(50);
// The debug line of a wait for the calls in flight that ran out.
const std::string kPatienceRanOut = std::string(exitoutcome::kCallsOutstayed) + "1); ";

void waitFor(const std::atomic<int>& stage, int value) {
    while (stage.load() < value) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void expectChildPrinted(const exitingchild::Result& child, const std::string& line) {
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_EQ(child.output, line);
}

// The load of the clean-up probe (CleanUpProbe.c) waits here, once armed,
// until released: its clean-up is registered then, and the load has not
// returned.
std::atomic<bool> holdLoad{false};
std::atomic<bool> loadHeld{false};
std::atomic<bool> loadReleased{false};

}  // namespace

extern "C" __attribute__((visibility("default"))) void exitGateTest_whileLoading() {
    if (!holdLoad.load()) return;
    loadHeld = true;
    const auto until = std::chrono::steady_clock::now() + kLong;
    while (!loadReleased.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

void sayTeardown() {
    static const char text[] = "the teardown\n";
    if (write(1, text, sizeof text - 1) < 0) {
        std::abort();
    }
}

void* loadProbe() {
    qxerr_Status status = QXERR_STATUS_INIT;
    return qxdynlib_load(CLEANUP_PROBE, RTLD_NOW, &status);
}

[[noreturn]] void waitForGood() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The probe's load, in a call on another thread, held with its clean-up
// registered, and let go on `after` the exit refuses the calls that other
// threads start. Returns once the load is held.
void holdALoadUntilTheExit(std::chrono::milliseconds after) {
    holdLoad = true;
    std::thread([] {
        const ExitGate::Call call;
        loadProbe();
        waitForGood();
    }).detach();
    while (!loadHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread([after] {
        for (;;) {
            const ExitGate::Call call;
            if (!call.admitted()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(after);
        loadReleased = true;
    }).detach();
}

std::atomic<int> createSessionCalls{0};

uint64_t countedCreateSession(qxerr_Status*) { return ++createSessionCalls; }

// While a call is in flight on one thread, another closes the gate: the
// calls started meanwhile on other threads are refused, a call nested in
// the one in flight and its steps into platform libraries go on, and the
// close returns once the call has left; the closing thread's own calls are
// let through, before and after.
TEST(ExitGate, CloseWaitsForTheCallInFlightAndRefusesNewCallsOfOtherThreads) {
    expectChildPrinted(exitingchild::runAndExit([] {
        std::atomic<int> stage{0};
        std::atomic<bool> left{false};
        bool nested = false, stepDuringWait = false;
        std::thread inFlight([&] {
            {
                const ExitGate::Call call;
                stage = 1;
                waitFor(stage, 2);
                const ExitGate::Call inner;
                nested = inner.admitted();
                const ExitGate::PlatformCall step;
                stepDuringWait = step.admitted();
                std::this_thread::sleep_for(kShort);
                left = true;
            }
        });
        waitFor(stage, 1);
        bool closed = false, leftFirst = false, own = false, ownStep = false;
        std::thread closer([&] {
            closed = ExitGate::close(std::chrono::duration_cast<std::chrono::milliseconds>(kLong));
            leftFirst = left.load();
            const ExitGate::Call call;
            own = call.admitted();
            const ExitGate::PlatformCall step;
            ownStep = step.admitted();
        });
        // Refused from the moment the close has begun.
        for (;;) {
            const ExitGate::Call call;
            if (!call.admitted()) break;
        }
        stage = 2;
        closer.join();
        inFlight.join();
        const ExitGate::Call late;
        const ExitGate::PlatformCall lateStep;
        std::printf("closed %d, after the call left %d, nested %d, its step %d, own %d %d, late %d %d\n", closed,
                    leftFirst, nested, stepDuringWait, own, ownStep, late.admitted(), lateStep.admitted());
        return 0;
    }),
                       "closed 1, after the call left 1, nested 1, its step 1, own 1 1, late 0 0\n");
}

// A call that outstays the wait goes on, but its next step into the route
// library calls nothing and fails with tamsaerr_deviceRemoved; the call
// knows that a step was refused. A debug line says that the wait ran out.
TEST(ExitGate, ACallThatOutstaysTheWaitHasItsStepsIntoPlatformLibrariesRefused) {
    const exitingchild::Result child = exitingchild::runAndExit([] {
        qxmeroapi::dynlib::MeroLib lib;
        if (std::string(qxmeroapi::dynlib::MeroLib::symbolName(0)) != "qxmeroapi_createSession") return 1;
        lib.setEntryPoint(0, reinterpret_cast<void*>(&countedCreateSession));
        std::atomic<int> stage{0};
        uint64_t before = 0, after = 0;
        qxerr_Status beforeStatus{}, afterStatus{};
        bool refusedBefore = true, refusedAfter = false;
        std::thread inFlight([&] {
            const ExitGate::Call call;
            before = lib.createSession(&beforeStatus);
            refusedBefore = call.stepRefused();
            stage = 1;
            waitFor(stage, 2);
            after = lib.createSession(&afterStatus);
            refusedAfter = call.stepRefused();
        });
        waitFor(stage, 1);
        const bool closed = ExitGate::close(std::chrono::duration_cast<std::chrono::milliseconds>(kShort));
        stage = 2;
        inFlight.join();
        std::printf("closed %d, before %llu 0x%08X %d, after %llu 0x%08X %d, library called %d\n", closed,
                    static_cast<unsigned long long>(before), static_cast<unsigned>(beforeStatus.code), refusedBefore,
                    static_cast<unsigned long long>(after), static_cast<unsigned>(afterStatus.code), refusedAfter,
                    createSessionCalls.load());
        return 0;
    });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("closed 0, before 1 0x00000000 0, after 0 0xBFFA404C 1, library called 1\n"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find(kPatienceRanOut), std::string::npos) << child.output;
}

// A forked child has none of its parent's other threads: the calls they
// had in flight are not waited for.
TEST(ExitGate, AForkedChildDoesNotWaitForItsParentsCalls) {
    expectChildPrinted(exitingchild::runAndExit([] {
        std::atomic<int> stage{0};
        std::thread inFlight([&] {
            const ExitGate::Call call;
            stage = 1;
            waitFor(stage, 2);
        });
        waitFor(stage, 1);
        const exitingchild::Result grandchild = exitingchild::runAndExit([] {
            std::printf("closed %d\n",
                        ExitGate::close(std::chrono::duration_cast<std::chrono::milliseconds>(kLong)));
            // Without the exit handlers: a leak checker's would find the
            // thread it was forked beside.
            std::fflush(stdout);
            _exit(0);
            return 0;
        });
        stage = 2;
        inFlight.join();
        std::printf("child: %s", grandchild.output.c_str());
        return grandchild.exitedWithZero() ? 0 : 1;
    }),
                       "child: closed 1\n");
}

// Once the main thread's exit has begun, before any exit handler, a call
// still in flight on another thread makes none of the steps at which a
// library registers its clean-up (a load, an unload, a binding's first
// call), since that could run before the teardown; its other steps go on
// until the teardown refuses them. The exit handler that asks for the steps
// runs after that start.
TEST(ExitGate, OnceTheMainThreadsExitHasBegunACallInFlightMakesNoStepThatMovesTheTeardown) {
    expectChildPrinted(exitingchild::runAndExitWithin(kLong, [] {
        using Step = ExitGate::PlatformCall;
        static ExitGate::FirstSteps used;
        static ExitGate::FirstSteps fresh;
        static std::atomic<int> stage{0};
        static char result[128];
        { const Step first(used); }
        std::thread([] {
            const ExitGate::Call call;
            stage = 1;
            waitFor(stage, 2);
            const bool load = Step(Step::Teardown::moves).admitted();
            const bool firstCall = Step(fresh).admitted();
            const bool lookUp = Step().admitted();
            const bool laterCall = Step(used).admitted();
            const bool transfer = Step(used, Step::Length::transfer).admitted();
            std::snprintf(result, sizeof result, "moving %d %d, not moving %d %d %d, the call saw a refusal %d\n", load,
                          firstCall, lookUp, laterCall, transfer, call.stepRefused());
            stage = 3;
            waitForGood();
        }).detach();
        waitFor(stage, 1);
        std::atexit([] {
            stage = 2;
            waitFor(stage, 3);
            std::fputs(result, stdout);
        });
        return 0;
    }),
                       "moving 0 0, not moving 1 1 1, the call saw a refusal 1\n");
}

// A library loaded through the loader registers its clean-up as it loads;
// the teardown still runs before it. The load ends before the exit, or is
// held open, its clean-up registered, on another thread when the main
// thread's exit begins: that exit waits for the load before any handler
// runs.
TEST(ExitGate, TheTeardownRunsBeforeTheCleanUpOfALibraryLoadedBeforeTheExit) {
    for (const bool heldAtExit : {false, true}) {
        SCOPED_TRACE(heldAtExit ? "load held on another thread when the exit begins" : "loaded, then exit");
        expectChildPrinted(exitingchild::runAndExitWithin(kLong, [&] {
            ExitTeardown::install(sayTeardown);
            if (!heldAtExit) {
                return loadProbe() != nullptr ? 0 : 1;
            }
            holdALoadUntilTheExit(std::chrono::milliseconds(0));
            return 0;
        }),
                           "the teardown\nthe library's clean-up\n");
    }
}

// The main thread's exit waits for a load under way (held here for 600 ms
// after the exit began) and then for a call in flight that never leaves:
// one second in all, counted from the exit's start, not a second for each.
std::chrono::steady_clock::time_point exitCalledAt;

void closeAndSayWhen() {
    ExitGate::close(ExitGate::kPatience);
    const auto waited = std::chrono::steady_clock::now() - exitCalledAt;
    std::printf("the exit's waits ended after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    std::fflush(stdout);
}

TEST(ExitGate, TheMainThreadsExitGivesTheCallsInFlightOneSecondInAll) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [] {
        ExitTeardown::install(closeAndSayWhen);
        std::thread([] {
            const ExitGate::Call call;
            waitForGood();
        }).detach();
        holdALoadUntilTheExit(std::chrono::milliseconds(600));
        exitCalledAt = std::chrono::steady_clock::now();
        return 0;
    });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    const std::string said = "the exit's waits ended after ";
    const std::size_t at = child.output.find(said);
    ASSERT_NE(at, std::string::npos) << child.output;
    const long long waited = std::atoll(child.output.c_str() + at + said.size());
    EXPECT_GE(waited, ExitGate::kPatience.count()) << child.output;
    // A second for each wait would be 1600 ms at least.
    EXPECT_LT(waited, ExitGate::kPatience.count() + 600) << child.output;
    EXPECT_NE(child.output.find(exitoutcome::kCallsOutstayed), std::string::npos) << child.output;
    EXPECT_LT(at, child.output.find("the library's clean-up\n")) << child.output;
}

// Steps that move the teardown, made on many threads at once, each end;
// the teardown is registered once at the end, and runs once.
TEST(ExitGate, ManyThreadsMovingTheTeardownAtOnceEndAndItRunsOnce) {
    expectChildPrinted(exitingchild::runAndExitWithin(kLong * 3, [] {
        ExitTeardown::install(sayTeardown);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < 3000; ++i) {
                    const ExitGate::PlatformCall step(ExitGate::PlatformCall::Teardown::moves);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        return 0;
    }),
                       "the teardown\n");
}

// A fork waits for the bounded steps under way, so that no child finds a
// library midway through one, and not for a transfer, which may wait for a
// peer's answer for as long as the peer takes. The step, held open on
// another thread, ends once the fork has begun: a bounded one 20 ms later,
// which the fork waits for, and a transfer once the fork has returned. A
// fork that waited for the transfer would wait out its second and say so.
TEST(ExitGate, AForkWaitsForABoundedStepUnderWayAndNotForATransfer) {
    static std::atomic<bool> forkBegun{false};
    static std::atomic<bool> forkReturned{false};
    static std::atomic<bool> stepEnded{false};
    for (const bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer" : "bounded step");
        const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [transfer] {
            static ExitGate::FirstSteps binding;
            { const ExitGate::PlatformCall first(binding); }
            // The first call registers the library's fork handlers; this
            // one comes after them, so it runs before them.
            { const ExitGate::Call call; }
            pthread_atfork([] { forkBegun = true; }, nullptr, nullptr);
            std::atomic<bool> inside{false};
            std::thread stepping([&] {
                const ExitGate::PlatformCall step(binding, transfer ? ExitGate::PlatformCall::Length::transfer
                                                                    : ExitGate::PlatformCall::Length::bounded);
                inside = true;
                while (!forkBegun.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto until = std::chrono::steady_clock::now() + 3 * ExitGate::kPatience;
                if (transfer) {
                    while (!forkReturned.load() && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                stepEnded = true;
            });
            while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::fflush(stdout);
            const auto forking = std::chrono::steady_clock::now();
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                std::printf("the step had ended at the fork: %d\n", stepEnded.load());
                std::fflush(stdout);
                _exit(0);
            }
            forkReturned = true;
            std::printf("the fork waited out its second: %d\n",
                        std::chrono::steady_clock::now() - forking >= ExitGate::kPatience);
            stepping.join();
            // A thread checker's exit in the grandchild reports the thread
            // it was forked beside; its line is what counts.
            waitpid(grandchild, nullptr, 0);
            return 0;
        });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find(transfer ? "the step had ended at the fork: 0\n" : "the step had ended at the fork: 1\n"),
                  std::string::npos)
            << child.output;
        EXPECT_NE(child.output.find("the fork waited out its second: 0\n"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("] fork: "), std::string::npos) << child.output;
    }
}

}  // namespace
