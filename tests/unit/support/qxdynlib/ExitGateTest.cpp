// The gate that the process's exit closes. Closing it is for good, so each
// case closes it in a child process of its own.
#include "support/ExitGate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/ExitingChild.h"
#include "support/mero/MeroLib.h"

namespace {

using qxdynlib::ExitGate;

constexpr auto kLong = std::chrono::seconds(20);
constexpr auto kShort = std::chrono::milliseconds(50);
// The debug line of a wait for the calls in flight that ran out.
constexpr char kPatienceRanOut[] = " ms passed with calls of other threads still under way (1); ";

void waitFor(const std::atomic<int>& stage, int value) {
    while (stage.load() < value) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void expectChildPrinted(const exitingchild::Result& child, const std::string& line) {
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    EXPECT_EQ(child.output, line);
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

}  // namespace
