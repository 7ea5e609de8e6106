// A program whose threads keep opening 410 and 220T sessions, time-stamping
// and reading on the 410, routing on the 220T and closing, while its main
// thread calls exit() after 20 to 2000 ms; or whose threads keep their
// sessions open and call on them while two other threads call exit() at the
// same instant, that long after the sessions were opened. The exit ends the
// sessions once the calls in flight have left, refuses the calls the
// threads start after it has begun, and no call reaches the route or the
// client library after their clean-up (each stand-in says so and aborts) or
// uses memory freed. Calls that outstay the exit's second on a loaded
// machine keep their sessions, as the library then says (ExitOutcome.h).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Pxi410Machine.h"
#include "common/ExitOutcome.h"
#include "common/ExitingChild.h"

namespace {

using namespace pxi410e2e;

constexpr int kRounds = 12;
constexpr auto kFirstExit = std::chrono::milliseconds(20);
constexpr auto kLastExit = std::chrono::milliseconds(2000);
// A child that has not ended by then has hung.
// Only a hang outlasts it, however busy the machine.
constexpr auto kAllowed = std::chrono::minutes(2);

// Sessions the threads opened before the exit; plain atomics, which the
// exit leaves alone.
std::atomic<int> cardSessions{0};
std::atomic<int> routerSessions{0};

// Each open makes the library's first calls into a platform library, at
// which it moves its exit teardown behind what that library registered; a
// thread that keeps its sessions makes none once they are open.
enum class Sessions { reopened, kept };

void readStamps(ViSession vi, const char* terminal)
{
    ViUInt32 seconds[2], nanoseconds[2], read = 0;
    ViUInt16 fractions[2];
    ViInt32 edges[2];
    tamsa_ReadMultipleTriggerTimeStamp(vi, terminal, 2, 0.01, seconds, nanoseconds, fractions, edges, &read);
}

void timeStampAndReadForEver(const char* terminal, Sessions sessions)
{
    for (;;) {
        ViSession vi = 0;
        if (tamsa_init(kAlias, VI_FALSE, VI_FALSE, &vi) == VI_SUCCESS) {
            ++cardSessions;
            tamsa_EnableTimeStampTrigger(vi, terminal, 1);
            do {
                readStamps(vi, terminal);
            } while (sessions == Sessions::kept);
            tamsa_close(vi);
        }
    }
}

void routeForEver(const char* source, const char* destination, Sessions sessions)
{
    for (;;) {
        ViSession vi = 0;
        if (tamsa_init("Router", VI_FALSE, VI_FALSE, &vi) == VI_SUCCESS) {
            ++routerSessions;
            do {
                tamsa_ConnectTrigTerminals(vi, source, destination, "", 0, 0);
                if (sessions == Sessions::kept) {
                    tamsa_DisconnectTrigTerminals(vi, source, destination);
                }
            } while (sessions == Sessions::kept);
            tamsa_close(vi);
        }
    }
}

// Reads of a fifth of a second, one after another, on a terminal without
// edges: the exit waits for the one in flight, though not for as long as it
// waits at most, even on a slow machine.
void waitForStampsThatNeverCome()
{
    ViSession vi = 0;
    if (tamsa_init(kAlias, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS ||
        tamsa_EnableTimeStampTrigger(vi, "PFI2", 1) != VI_SUCCESS) {
        return;
    }
    for (;;) {
        ViUInt32 seconds[1], nanoseconds[1], read = 0;
        ViUInt16 fractions[1];
        ViInt32 edges[1];
        tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI2", 1, 0.2, seconds, nanoseconds, fractions, edges, &read);
    }
}

void readTimeForEver()
{
    ViSession vi = 0;
    if (tamsa_init(kAlias, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
        return;
    }
    for (;;) {
        ViUInt32 seconds = 0, nanoseconds = 0;
        ViUInt16 fraction = 0;
        tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction);
    }
}

// Both wait for the main thread's word and call exit() together; the main
// thread then waits for good.
std::atomic<bool> exitNow{false};

[[noreturn]] void exitWithTheOther()
{
    while (!exitNow.load()) {
        std::this_thread::yield();
    }
    std::exit(0);
}

enum class Exit { mainThread, twoThreadsAtOnce };

int callUntilExit(std::chrono::milliseconds exitAfter, Exit how = Exit::mainThread)
{
    // Loaded and built first, as by a program that links it: its clean-up
    // comes after the library's exit teardown.
    void* routeLibrary = dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL);
    auto* const resetRoutes = routeLibrary != nullptr ? reinterpret_cast<void (*)()>(dlsym(routeLibrary, "sim_meroReset"))
                                                      : nullptr;
    auto* const signal = reinterpret_cast<int (*)(const char*, uint64_t, uint64_t, uint32_t, uint32_t)>(
        dlsym(RTLD_DEFAULT, "sim_410_signal"));
    if (resetRoutes == nullptr || signal == nullptr) {
        return 2;
    }
    resetRoutes();
    for (const char* const file : {"/dev/tsync0.pfi0", "/dev/tsync0.pfi1"}) {
        if (signal(file, 1700000001000000000u, 1000000, 0, 1) != 0) {
            return 3;
        }
    }
    // Two exits walk the C library's list of handlers at once, each freeing
    // parts of it under the other, unless they meet at the library's two
    // registrations; those stand above the route library's clean-up once
    // the first calls into both modules are done, and both stand while no
    // thread makes its first calls into a library.
    const Sessions sessions = how == Exit::twoThreadsAtOnce ? Sessions::kept : Sessions::reopened;
    std::thread(timeStampAndReadForEver, "PFI0", sessions).detach();
    std::thread(timeStampAndReadForEver, "PFI1", sessions).detach();
    std::thread(routeForEver, "PFI0", "PXI_Trig0", sessions).detach();
    std::thread(routeForEver, "PFI1", "PXI_Trig1", sessions).detach();
    if (how == Exit::twoThreadsAtOnce) {
        // So that the first exit's teardown lasts while the second comes,
        // however the two are scheduled.
        std::thread(waitForStampsThatNeverCome).detach();
        std::thread(readTimeForEver).detach();
        std::thread(exitWithTheOther).detach();
        std::thread(exitWithTheOther).detach();
        const auto until = std::chrono::steady_clock::now() + kAllowed / 2;
        while ((cardSessions.load() == 0 || routerSessions.load() == 0) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::this_thread::sleep_for(exitAfter);
    std::printf("opened before the exit: %s %s\n", cardSessions.load() > 0 ? "410" : "no 410",
                routerSessions.load() > 0 ? "220T" : "no 220T");
    std::fflush(stdout);
    if (how == Exit::twoThreadsAtOnce) {
        exitNow = true;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    return 0;
}

class ExitDuringCalls : public Pxi410Machine {
protected:
    // Rounds with the exit after 20 to 2000 ms, each in a child of its own.
    void expectReachesNothingCleanedUp(Exit how)
    {
        // An early exit may come before the first open returns; that is a
        // case too, but the rounds must not all be such.
        int roundsWithBoth = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto exitAfter = kFirstExit + (kLastExit - kFirstExit) * round / (kRounds - 1);
            SCOPED_TRACE("exit after " + std::to_string(exitAfter.count()) + " ms");
            const exitingchild::Result child =
                exitingchild::runAndExitWithin(kAllowed, [&] { return callUntilExit(exitAfter, how); });
            EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
            roundsWithBoth += child.output.find("opened before the exit: 410 220T\n") != std::string::npos ? 1 : 0;
            EXPECT_EQ(exitoutcome::faultIn(child.output), "") << child.output;
        }
        EXPECT_GT(roundsWithBoth, 0);
    }
};

TEST_F(ExitDuringCalls, ReachesNothingCleanedUpAndNothingFreed) { expectReachesNothingCleanedUp(Exit::mainThread); }

// The second exit, which comes while the first waits for the calls in
// flight, goes no further; the first ends the process.
TEST_F(ExitDuringCalls, TwoExitsAtOnceReachNothingCleanedUp) { expectReachesNothingCleanedUp(Exit::twoThreadsAtOnce); }

}  // namespace
