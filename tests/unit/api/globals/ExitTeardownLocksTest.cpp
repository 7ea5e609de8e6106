// The locks that the exit's teardown takes beyond the process-wide state's
// own: the registry's table, and those that ending a session shares with
// other sessions' calls, the 410 terminals' claims and a 220T module's
// sync-clock routes. A call of another thread holds one for good, as a
// thread that is stopped would, or one hung in a route-library call of a
// sync-clock change. The teardown takes each by the exit's deadline, one
// second after its first sight in all: it leaves what a lock still held
// guards as it is, says so, and ends the rest. And a lock that another
// thread holds a while when the teardown begins, not in a call, is waited
// for, also where another thread took a lock of the teardown's long before
// the exit. Each case runs in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/Globals.h"
#include "common/ExitingChild.h"
#include "common/ThreadWait.h"
#include "pxi410/TimeStampTriggerSession.h"
#include "pxie220t/ModuleSyncClockRoutes.h"
#include "support/ExitGate.h"
#include "support/ProcessFork.h"
#include "unit/api/IdleSession.h"
#include "unit/pxi410/SessionFixture.h"
#include "unit/pxie220t/Session/SessionBench.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = std::chrono::milliseconds(30s);
constexpr ViAttr kFrontSyncClockSource = 1150200;

// Set in the child: a leak checker at its exit would find what its
// other threads hold, whose stacks it lacks.
bool childOfThreads = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

// A session whose end says so.
class EndingSession : public IdleSession {
public:
    ~EndingSession() override { std::printf("a session ended\n"); }
};

uint32_t registerSession(std::shared_ptr<tamsa::Session> session) {
    return tamsa::getSessionDB().registerSession(session);
}

// The client library as loaded, whose release says so.
void loadClientLibrary() {
    tamsa::TdmClientLibraryHolder& holder = tamsa::getTdmClientLibraryHolder();
    static int library;
    holder.library = std::shared_ptr<void>(&library, [](void*) { std::printf("client library released\n"); });
    holder.loadedBy = qxdynlib::ProcessFork::processId();
}

// A call of another thread that takes `mutex` and keeps it.
template <class Mutex>
void holdInACall(Mutex& mutex) {
    std::atomic<bool> held{false};
    std::thread([locked = &mutex, &held] {
        const qxdynlib::ExitGate::Call call;
        locked->lock();
        held = true;
        for (;;) std::this_thread::sleep_for(1h);
    }).detach();
    while (!held.load()) std::this_thread::sleep_for(1ms);
}

// A time-stamping use of a terminal, claimed and on, in a session of its
// own, as a 410 session keeps it: its end turns the time stamping off and
// gives the claim up, and the terminal's proxy closes once the claim no
// longer names it.
class StampingSession : public IdleSession {
public:
    StampingSession() {
        auto terminal = std::make_shared<testing::NiceMock<ClosingTerminal>>();
        ON_CALL(*terminal, disableTriggerTimestamp).WillByDefault([] { std::printf("time stamping off\n"); });
        // Kept at exit with the claim that names it.
        testing::Mock::AllowLeak(terminal.get());
        use->terminal = terminal;
        use->claimTerminal();
        use->active = true;
    }

private:
    class ClosingTerminal : public pxi410test::MockTerminal {
    public:
        ~ClosingTerminal() override { std::printf("terminal closed\n"); }
    };

    std::shared_ptr<tamsa::pxi410::TimeStampTriggerSession> use =
        std::make_shared<tamsa::pxi410::TimeStampTriggerSession>();
};

// Two sessions of one 220T module: the first's sync-clock change holds the
// module's routes' lock in a route-library call that does not return; the
// teardown ends the second.
void routerSessionHeldInAChange() {
    sim_drv_reset();
    ASSERT_EQ(sim_drv_addDevice(sessionbench::kPath, "pxie220t", nullptr), 0);
    static std::atomic<bool> held{false};
    static std::atomic<std::thread::id> changing{};
    sessionbench::recorder().hook = [](const char*) {
        if (std::this_thread::get_id() == changing.load()) {
            held = true;
            for (;;) std::this_thread::sleep_for(1h);
        }
    };
    const auto open = [] {
        auto proxy = std::make_unique<tamsa220::tInterfaceProxy_tamsa>();
        nQXKORES100::tStatus status;
        proxy->openDevice(sessionbench::kPath, &status);
        return std::make_shared<tamsa::Pxie220tSession>(
            std::move(proxy), tamsa::Pxie220tDeviceInfo{sessionbench::kAlias, 0x5A31, 0x1A2B},
            sessionbench::loadRecordingMeroLib());
    };
    const uint32_t changed = registerSession(open());
    registerSession(open());
    std::thread([changed] {
        changing = std::this_thread::get_id();
        tamsa_SetAttributeViString(changed, "", kFrontSyncClockSource, "PXIe_Clk100");
    }).detach();
    while (!held.load()) std::this_thread::sleep_for(1ms);
}

struct Row {
    const char* lock;
    // Opens what the case needs and has another thread hold the lock.
    void (*open)();
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
};

const Row kRows[] = {
    {"registry table",
     [] {
         registerSession(std::make_shared<EndingSession>());
         holdInACall(tamsa::getSessionDB().tableMutex());
     },
     {"client library released"},
     // The registry stays as the lookups' table names it.
     {"a session ended"}},
    {"410 claims",
     [] {
         registerSession(std::make_shared<StampingSession>());
         registerSession(std::make_shared<EndingSession>());
         holdInACall(tamsa::pxi410::TimeStampTriggerSession::claimsMutex());
     },
     {"time stamping off", "a session ended", "client library released"},
     // The claim stays, and with it the proxy it names.
     {"terminal closed"}},
    {"220T sync-clock routes",
     [] {
         routerSessionHeldInAChange();
         registerSession(std::make_shared<EndingSession>());
     },
     // Neither session's immediate route session was ended.
     {"a session ended", "client library released", "qxmeroapi: 2 sessions still open when the library was cleaned up"},
     {}},
};

// The milliseconds of the exit's debug line about `what`; -1 where none.
long long millisecondsOfLine(const std::string& output, const std::string& what) {
    const std::size_t end = output.find(" ms passed with " + what);
    const std::size_t start = end == std::string::npos ? end : output.rfind("exit: ", end);
    return start == std::string::npos ? -1 : std::stoll(output.substr(start + 6, end - start - 6));
}

TEST(ExitTeardownLocks, ALockHeldForGoodLeavesWhatItGuardsAsItIsAndTheRestIsEnded) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.lock);
        const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
            childOfThreads = true;
            loadClientLibrary();
            row.open();
            std::fflush(stdout);
            return 0;
        });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << (result.killed ? ", killed" : "")
                                             << "\n" << result.output;
        for (const std::string& line : row.shown) {
            EXPECT_NE(result.output.find(line + "\n"), std::string::npos) << line << "\n" << result.output;
        }
        for (const std::string& line : row.notShown) {
            EXPECT_EQ(result.output.find(line + "\n"), std::string::npos) << line << "\n" << result.output;
        }
        // The holder's call gets the second in all, and so does every lock:
        // their waits end together.
        const long long calls = millisecondsOfLine(result.output, "calls of other threads still under way (1)");
        const long long locks =
            millisecondsOfLine(result.output, "locks still held by calls of other threads (" + std::string(row.lock) +
                                                  "); what they guard is left as it is\n");
        EXPECT_GE(calls, 0) << result.output;
        EXPECT_GE(locks, 0) << result.output;
        EXPECT_LT(locks, calls + 500) << result.output;
    }
}

// A 410 terminal's claim given up on another thread before the exit: the
// exit's deadline is none of that thread's, and the exit counts its second
// from its own start.
void giveUpAClaimOnAnotherThread() {
    std::thread([] {
        const auto use = std::make_shared<tamsa::pxi410::TimeStampTriggerSession>();
        use->terminal = std::make_shared<testing::NiceMock<pxi410test::MockTerminal>>();
        use->claimTerminal();
        use->stop();
    }).join();
    // Past the second an exit would have had from there.
    std::this_thread::sleep_for(qxdynlib::ExitGate::kPatience + 200ms);
}

// The registry's lock, held by a thread outside any call (as a fork holds
// it) when the teardown begins, and let go once the exit waits for it.
TEST(ExitTeardownLocks, ALockHeldAWhileWhenTheTeardownBeginsIsWaitedForWithinTheSecond) {
    const struct {
        const char* before;
        void (*run)();
    } cases[] = {
        {"nothing before", [] {}},
        {"a claim given up on another thread before", giveUpAClaimOnAnotherThread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const exitingchild::Result result = exitingchild::runAndExitWithin(kAllowed, [&] {
            childOfThreads = true;
            c.run();
            registerSession(std::make_shared<EndingSession>());
            tamsa::RecursiveMutex* const registry = &tamsa::getSessionDB().mutex;
            std::atomic<bool> held{false};
            std::thread([registry, &held] {
                registry->lock();
                held = true;
                const pid_t exiting = getpid();
                while (!threadwait::waitsForALock(exiting, registry)) std::this_thread::sleep_for(1ms);
                registry->unlock();
            }).detach();
            while (!held.load()) std::this_thread::sleep_for(1ms);
            std::fflush(stdout);
            return 0;
        });
        EXPECT_TRUE(result.exitedWithZero()) << "wait status " << result.status << (result.killed ? ", killed" : "")
                                             << "\n" << result.output;
        EXPECT_NE(result.output.find("a session ended\n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("locks still held"), std::string::npos) << result.output;
    }
}

}  // namespace
