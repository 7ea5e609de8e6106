// The gate that the process's exit closes, and the exit teardown it
// moves. Closing it is for good, so each case closes it in a child process
// of its own.
#include "support/ExitGate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiFrame.h"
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
// Or the load ends the process there, with its clean-up registered.
std::atomic<bool> exitWhileLoading{false};

// The exit's clock, in a child that is about to exit: from start() on, the
// monotonic clock stands still but for the sleeps of the main thread, which
// runs the exit's waits. Each of those takes no time and moves the clock
// on by what it would have slept; the step due by then is done in that
// sleep, and done before the clock moves on. However slowly a loaded
// machine runs the threads, the waits see what the test makes happen at
// that moment of their second, and take that second on this clock alone.
// Other threads sleep as ever.
namespace exitclock {

std::atomic<bool> stands{false};
std::atomic<long long> reading{0};
long long dueAt = 0;
void (*due)() = nullptr;

long long realNanoseconds() {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void realSleep(std::chrono::milliseconds pause) {
    const timespec request{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
    syscall(SYS_nanosleep, &request, nullptr);
}

// `step` is done once the exit's waits have slept `after`.
void start(std::chrono::milliseconds after = std::chrono::milliseconds::max(), void (*step)() = nullptr) {
    reading = realNanoseconds();
    if (step != nullptr) {
        dueAt = reading + std::chrono::nanoseconds(after).count();
        due = step;
    }
    stands = true;
}

}  // namespace exitclock

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
    const int read = static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    if (read == 0 && clock == CLOCK_MONOTONIC && exitclock::stands) {
        const long long nanoseconds = exitclock::reading;
        now->tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        now->tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    return read;
}

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (!exitclock::stands || gettid() != getpid()) {
        return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
    }
    exitclock::reading += request->tv_sec * 1'000'000'000LL + request->tv_nsec;
    if (exitclock::due != nullptr && exitclock::reading >= exitclock::dueAt) {
        void (*const step)() = exitclock::due;
        exitclock::due = nullptr;
        step();
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) void exitGateTest_whileLoading() {
    if (exitWhileLoading.load()) std::exit(0);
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

std::atomic<bool> loadEnded{false};

// The probe's load, in a call on another thread, held with its clean-up
// registered. Returns once the load is held.
void holdALoad() {
    holdLoad = true;
    std::thread([] {
        const ExitGate::Call call;
        loadProbe();
        loadEnded = true;
        waitForGood();
    }).detach();
    while (!loadHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Lets the held load go on, and returns once it has returned, however long
// a loaded machine takes to run it there.
void endTheLoad() {
    loadReleased = true;
    for (int pause = 0; !loadEnded.load() && pause < 60'000; ++pause) {
        exitclock::realSleep(std::chrono::milliseconds(1));
    }
}

// The held load is let go once the exit's waits have slept `after`, on the
// exit's clock, and has returned before they go on. The main thread's exit
// is to follow at once.
void endTheLoadInTheExit(std::chrono::milliseconds after) { exitclock::start(after, endTheLoad); }

std::atomic<int> createSessionCalls{0};
std::atomic<int> destroySessionCalls{0};

uint64_t countedCreateSession(qxerr_Status*) { return ++createSessionCalls; }
void countedDestroySession(uint64_t) { ++destroySessionCalls; }

// The route library's binding with the two entry points above.
bool setCountedEntryPoints(qxmeroapi::dynlib::MeroLib& lib) {
    int set = 0;
    for (std::size_t k = 0; k < qxmeroapi::dynlib::MeroLib::kEntryPointCount; ++k) {
        const std::string name = qxmeroapi::dynlib::MeroLib::symbolName(k);
        if (name == "qxmeroapi_createSession") {
            lib.setEntryPoint(k, reinterpret_cast<void*>(&countedCreateSession));
            ++set;
        } else if (name == "qxmeroapi_destroySession") {
            lib.setEntryPoint(k, reinterpret_cast<void*>(&countedDestroySession));
            ++set;
        }
    }
    return set == 2;
}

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
        if (!setCountedEntryPoints(lib)) return 1;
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

// A call in flight when the exit's second runs out. A refused step that
// only releases what the call holds (here a route session) is left undone,
// as the exit leaves what calls hold, and the call keeps its own status:
// what it was asked to do is done. A refused step whose answer the call
// needs makes it fail with tamsaerr_deviceRemoved, whatever it made of
// that answer.
TEST(ExitGate, ACallWhoseOnlyRefusedStepsReleaseWhatItHoldsKeepsItsStatus) {
    using Lib = qxmeroapi::dynlib::MeroLib;
    const struct {
        const char* name;
        ViStatus (*body)(Lib&);
        const char* printed;
    } rows[] = {
        {"a release",
         [](Lib& lib) -> ViStatus {
             lib.destroySession(1);
             return VI_SUCCESS;
         },
         "status 0x00000000, library called 0\n"},
        {"a step whose answer the call needs",
         [](Lib& lib) -> ViStatus {
             qxerr_Status status{};
             return lib.createSession(&status) == 0 ? tamsaerr_internalSoftware : VI_SUCCESS;
         },
         "status 0xBFFA404C, library called 0\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [&row] {
            Lib lib;
            if (!setCountedEntryPoints(lib)) return 1;
            std::atomic<int> stage{0};
            ViStatus status = 1;
            std::thread inFlight([&] {
                status = tamsa::apiFrame([&] {
                    stage = 1;
                    waitFor(stage, 2);
                    return row.body(lib);
                });
            });
            waitFor(stage, 1);
            ExitGate::close(std::chrono::duration_cast<std::chrono::milliseconds>(kShort));
            stage = 2;
            inFlight.join();
            std::printf("status 0x%08X, library called %d\n", static_cast<unsigned>(status),
                        createSessionCalls.load() + destroySessionCalls.load());
            return 0;
        });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find(row.printed), std::string::npos) << child.output;
    }
}

// A child forked from a thread whose step its parent's exit refused starts
// afresh: that refusal was its parent's, so the child's calls fail with
// their own statuses, not with tamsaerr_deviceRemoved.
TEST(ExitGate, AChildForkedFromAThreadWhoseStepWasRefusedCallsWithItsOwnStatuses) {
    const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [] {
        std::atomic<int> stage{0};
        std::thread inFlight([&] {
            bool refused = false;
            {
                const ExitGate::Call call;
                stage = 1;
                waitFor(stage, 2);
                const ExitGate::PlatformCall step;
                refused = !step.admitted() && call.stepRefused();
            }
            std::fflush(stdout);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                const ViStatus own = tamsa::apiFrame([] { return tamsaerr_invalidObject; });
                std::printf("refused in the parent %d; the child's call failed with 0x%08X\n", refused,
                            static_cast<unsigned>(own));
                std::fflush(stdout);
                _exit(0);
            }
            waitpid(grandchild, nullptr, 0);
        });
        waitFor(stage, 1);
        ExitGate::close(std::chrono::duration_cast<std::chrono::milliseconds>(kShort));
        stage = 2;
        inFlight.join();
        return 0;
    });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_NE(child.output.find("refused in the parent 1; the child's call failed with 0xBFFF000E\n"),
              std::string::npos)
        << child.output;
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
            holdALoad();
            endTheLoadInTheExit(std::chrono::milliseconds(0));
            return 0;
        }),
                           "the teardown\nthe library's clean-up\n");
    }
}

// An exit made inside a step on the main thread, in a binding's first call
// or in a library's constructor at its load, does not wait for that step,
// which cannot end before the exit does: it goes on at once, without a
// debug line, and the teardown runs. What the load registered runs first,
// the load not having ended.
TEST(ExitGate, AnExitMadeInsideAStepOnTheMainThreadDoesNotWaitForThatStep) {
    const struct {
        const char* name;
        bool load;
        const char* printed;
    } rows[] = {
        {"a binding's first call", false, "the teardown\n"},
        {"a library's constructor at its load", true, "the library's clean-up\nthe teardown\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectChildPrinted(exitingchild::runAndExitWithin(kLong, [&row] {
            ExitTeardown::install(sayTeardown);
            if (!row.load) {
                static ExitGate::FirstSteps binding;
                const ExitGate::PlatformCall first(binding);
                std::exit(0);
            }
            exitWhileLoading = true;
            loadProbe();
            return 1;
        }),
                           row.printed);
    }
}

// The main thread's exit waits for a load under way, then for a call in
// flight that never leaves: one second in all, counted from the exit's
// start, not a second for each. The load is held 600 ms into the exit, or
// past the second, until the teardown has said when its waits ended; then
// the first wait runs out too, and says so, and what the load registered
// runs before the teardown. Counted on the exit's clock.
std::chrono::steady_clock::time_point exitCalledAt;

void closeAndSayWhen() {
    ExitGate::close(ExitGate::kPatience);
    const auto waited = std::chrono::steady_clock::now() - exitCalledAt;
    std::printf("the exit's waits ended after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    std::fflush(stdout);
    loadReleased = true;
}

TEST(ExitGate, TheMainThreadsExitGivesTheCallsInFlightOneSecondInAll) {
    const std::string loadOutstayed =
        " ms passed with steps that register clean-ups still under way (1); what they register may run before the "
        "library's teardown\n";
    for (const bool pastTheSecond : {false, true}) {
        SCOPED_TRACE(pastTheSecond ? "load held past the second" : "load held 600 ms");
        const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [pastTheSecond] {
            ExitTeardown::install(closeAndSayWhen);
            std::thread([] {
                const ExitGate::Call call;
                waitForGood();
            }).detach();
            holdALoad();
            if (pastTheSecond) {
                exitclock::start();
            } else {
                endTheLoadInTheExit(std::chrono::milliseconds(600));
            }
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
        EXPECT_EQ(child.output.find(loadOutstayed) != std::string::npos, pastTheSecond) << child.output;
        EXPECT_EQ(at < child.output.find("the library's clean-up\n"), !pastTheSecond) << child.output;
    }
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
// library midway through one, for up to its second, and not for a
// transfer, which may wait for a peer's answer for as long as the peer
// takes. The step, held open on another thread, ends once the fork has
// begun: a bounded one 20 ms into its wait, which it waits for; a transfer,
// and a bounded step that outlasts the fork's second, once the fork has
// returned. Only the last makes the fork wait out its second, and the
// parent then says so, and its child refuses that step's library. Steps
// of both lengths into another library that ended on another thread before
// are none of the fork's: the child still steps into that library.
TEST(ExitGate, AForkWaitsForABoundedStepUnderWayAndNotForATransfer) {
    static std::atomic<bool> forkReturned{false};
    static std::atomic<bool> stepEnded{false};
    static std::atomic<bool> endTheStep{false};
    using Length = ExitGate::PlatformCall::Length;
    const std::string midway =
        "] fork: 1000 ms passed with steps into platform libraries still under way (1); the child may find those "
        "libraries midway\n";
    const struct {
        const char* name;
        Length length;
        bool endsAfterTheFork;
        bool endedAtTheFork;
        bool waitsOut;
    } rows[] = {
        {"bounded step", Length::bounded, false, true, false},
        {"transfer", Length::transfer, true, false, false},
        {"bounded step held past the second", Length::bounded, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const exitingchild::Result child = exitingchild::runAndExitWithin(kLong, [&row] {
            static ExitGate::FirstSteps http(ExitGate::Library::http);
            static ExitGate::FirstSteps binding(ExitGate::Library::route);
            { const ExitGate::PlatformCall first(http); }
            { const ExitGate::PlatformCall first(binding); }
            std::thread([] {
                { const ExitGate::PlatformCall transfer(http, Length::transfer); }
                { const ExitGate::PlatformCall bounded(http); }
            }).join();
            // The first call registers the library's fork handlers, where
            // they were not registered at its load.
            { const ExitGate::Call call; }
            std::atomic<bool> inside{false};
            std::thread stepping([&] {
                {
                    const ExitGate::PlatformCall step(binding, row.length);
                    inside = true;
                    const std::atomic<bool>& over = row.endsAfterTheFork ? forkReturned : endTheStep;
                    for (int pause = 0; !over.load() && pause < 60'000; ++pause) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                stepEnded = true;
            });
            while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::fflush(stdout);
            // The fork's waits count on the exit's clock, which the forking
            // thread's sleeps alone move on: the bounded step ends 20 ms into
            // them, and has ended before they go on, however slowly a loaded
            // machine runs its thread.
            if (row.endsAfterTheFork) {
                exitclock::start();
            } else {
                exitclock::start(std::chrono::milliseconds(20), [] {
                    endTheStep = true;
                    for (int pause = 0; !stepEnded.load() && pause < 60'000; ++pause) {
                        exitclock::realSleep(std::chrono::milliseconds(1));
                    }
                });
            }
            const auto forking = std::chrono::steady_clock::now();
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                std::printf("the step had ended at the fork: %d\n", stepEnded.load());
                {
                    const ExitGate::PlatformCall step(http);
                    std::printf("the child steps into the HTTP library: %d\n", step.admitted());
                }
                std::fflush(stdout);
                _exit(0);
            }
            const bool waitedOut = std::chrono::steady_clock::now() - forking >= ExitGate::kPatience;
            exitclock::stands = false;
            forkReturned = true;
            std::printf("the fork waited out its second: %d\n", waitedOut);
            stepping.join();
            // A thread checker's exit in the grandchild reports the thread
            // it was forked beside; its line is what counts.
            waitpid(grandchild, nullptr, 0);
            return 0;
        });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        const auto said = [](const char* what, bool yes) { return std::string(what) + (yes ? "1\n" : "0\n"); };
        EXPECT_NE(child.output.find(said("the step had ended at the fork: ", row.endedAtTheFork)), std::string::npos)
            << child.output;
        EXPECT_NE(child.output.find(said("the fork waited out its second: ", row.waitsOut)), std::string::npos)
            << child.output;
        EXPECT_NE(child.output.find("the child steps into the HTTP library: 1\n"), std::string::npos) << child.output;
        if (row.waitsOut) {
            EXPECT_NE(child.output.find(midway), std::string::npos) << child.output;
            EXPECT_NE(child.output.find("] fork: the child refuses every step into the route library"),
                      std::string::npos)
                << child.output;
            EXPECT_EQ(child.output.find("HTTP library,"), std::string::npos) << child.output;
        } else {
            EXPECT_EQ(child.output.find("] fork: "), std::string::npos) << child.output;
        }
    }
}

}  // namespace
