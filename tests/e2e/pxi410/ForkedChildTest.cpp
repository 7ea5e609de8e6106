// A process with a 220T session that holds a route and feeds a sync clock
// and a 410 session that time-stamps PFI0 forks, and the child ends through
// exit(): at once, or after opening, using and closing sessions of its own,
// on the same terminal and the same sync clock too. The child's exit, and
// any close it makes, leave the parent's sessions and what they drive
// alone: the parent's next read gets its stamps. In the child itself, once
// its exit has run, the parent's route sessions are still open with their
// routes and PFI0 still time-stamps on its copy of the board. Every other
// call of the child on a handle it inherited fails and changes nothing, in
// a child of fork() or of _Fork(), which runs no fork handlers. And a child
// of a parent whose threads are in calls of every kind ends without waiting
// for them.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TerminalMachine.h"
#include "common/ExitOutcome.h"
#include "common/ExitingChild.h"
#include "common/ThreadWait.h"

namespace {

using namespace pxi410e2e;

constexpr char kRouter[] = "Router";
constexpr ViAttr kFrontSyncClockSource = 1150200;
// One of the board's time references, which the client library's service
// knows.
constexpr char kTimeReference[] = "IEEE 802.1AS-2011_1";
const std::string kPfi0 = terminalFile("pfi0");
constexpr uint64_t kFirstStamp = 1700000001000000000u;
constexpr uint64_t kPeriod = 1000;
constexpr ViUInt32 kStamps = 3;
// The handles the route stand-in gives out, from a fresh start on.
constexpr uint64_t kFirstRouteSession = 0x100000001u;
constexpr uint64_t kRouteSessionsLookedAt = 16;

// What the child's at-exit report looks at, set by the parent before the
// fork.
pid_t parentProcess = 0;
std::vector<uint64_t> parentRouteSessions;
size_t (*routeCount)(uint64_t) = nullptr;
int32_t (*sessionState)(uint64_t) = nullptr;
long long (*boardQuery)(const char*, const char*) = nullptr;

// Registered before any session is opened, so that it runs after the exit
// teardown; it reports only in a child.
void reportInChildAtExit()
{
    if (getpid() == parentProcess) {
        return;
    }
    size_t open = 0, routes = 0;
    for (const uint64_t session : parentRouteSessions) {
        const int32_t state = sessionState(session);
        open += state == 1 || state == 2 ? 1 : 0;
        routes += routeCount(session);
    }
    std::printf("child at exit: parent's route sessions open %zu of %zu, their routes %zu, PFI0 time stamping %lld\n",
                open, parentRouteSessions.size(), routes, boardQuery(kPfi0.c_str(), "timestamping"));
    std::fflush(stdout);
}

// The child's own sessions: a 410 that time-stamps PFI1 and stops, reads
// the board's time and a time reference's priority from the service, and a
// 220T that routes PFI1 to PXI_Trig1; both closed. 0 when all worked.
// With `busyParent`, what a child of a parent whose threads were in calls
// at the fork may meet is allowed too: where the fork's second ran out on a
// loaded machine with a platform library midway in a call of another
// thread's, the child refuses what needs that library with
// tamsaerr_libLoadFailure, and a session whose open is refused so is not
// used; and where the parent's reset of the 220T was under way, the route
// manager refuses the route with tamsaerr_rsrcUnavailable, as it refuses
// any route of a device that another session resets.
int useSessionsOfItsOwn(bool busyParent = false)
{
    int failed = 0;
    const auto made = [&](const char* call, ViStatus status,
                          std::initializer_list<ViStatus> allowed = {tamsaerr_libLoadFailure}) {
        if (status != VI_SUCCESS &&
            !(busyParent && std::find(allowed.begin(), allowed.end(), status) != allowed.end())) {
            std::printf("child: its %s failed with 0x%08X\n", call, static_cast<unsigned>(status));
            failed = 1;
        }
        return status == VI_SUCCESS;
    };
    ViSession card = 0, router = 0;
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ViInt32 priority = 0;
    const bool cardOpen = made("410 open", tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card));
    if (cardOpen) {
        made("PFI1 time stamping", tamsa_EnableTimeStampTrigger(card, "PFI1", 1));
        made("PFI1 stop", tamsa_DisableTimeStampTrigger(card, "PFI1"));
        made("time read", tamsa_GetTime(card, &seconds, &nanoseconds, &fraction));
        made("time reference read", tamsa_GetAttributeViInt32(card, kTimeReference, TAMSA_ATTR_TR_PRIORITY, &priority));
    }
    if (made("220T open", tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router))) {
        made("route", tamsa_ConnectTrigTerminals(router, "PFI1", "PXI_Trig1", "", 0, 0),
             {tamsaerr_libLoadFailure, tamsaerr_rsrcUnavailable});
        made("220T close", tamsa_close(router), {});
    }
    if (cardOpen) {
        made("410 close", tamsa_close(card), {});
    }
    return failed;
}

std::string frontSyncClockSource(ViSession router)
{
    ViChar source[64] = {};
    return tamsa_GetAttributeViString(router, "", kFrontSyncClockSource, sizeof source, source) == VI_SUCCESS
               ? source
               : "<failed>";
}

std::string hex(ViStatus status)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X\n", static_cast<unsigned>(status));
    return text;
}

// The other of the two sync-clock sources the tests switch between.
std::string otherSyncClockSource(const std::string& source)
{
    return source == "Oscillator" ? "PXI_Clk10" : "Oscillator";
}

// The child's own sessions on what the parent's use too: a read of PFI0's
// waiting stamps, which goes through a terminal proxy of the child's own
// and so opens the terminal file anew; and a sync-clock change on the
// 220T, which finds no route of the parent's sessions to replace, so that
// the parent's route still holds the sync-clock terminal. 0 when the calls
// that must work did.
int useWhatTheParentUses()
{
    ViSession card = 0, router = 0;
    ViInt32 waiting = 0;
    const long long opened = boardQuery(kPfi0.c_str(), "opens");
    const ViStatus statuses[] = {
        tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card),
        tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router),
    };
    const ViStatus syncClock = tamsa_SetAttributeViString(router, "", kFrontSyncClockSource,
                                                          otherSyncClockSource(frontSyncClockSource(router)).c_str());
    // Whatever the driver answers this process's new descriptor.
    tamsa_GetAttributeViInt32(card, "PFI0", TAMSA_ATTR_AVAILABLE_TIMESTAMPS, &waiting);
    std::printf("child: PFI0 opened anew %lld, sync-clock change 0x%08X\n",
                boardQuery(kPfi0.c_str(), "opens") - opened, static_cast<unsigned>(syncClock));
    int failed = 0;
    for (const ViStatus status : {statuses[0], statuses[1], tamsa_close(router), tamsa_close(card)}) {
        if (status != VI_SUCCESS) {
            std::printf("child: a call on what the parent uses failed with 0x%08X\n", static_cast<unsigned>(status));
            failed = 1;
        }
    }
    return failed | useSessionsOfItsOwn();
}

class ForkedChild : public Pxi410Machine {
protected:
    void SetUp() override
    {
        Pxi410Machine::SetUp();
        ASSERT_TRUE(terminals.ok());
        ASSERT_TRUE(routeState.ok());
        resolveIn(RTLD_DEFAULT, routeCount, "sim_meroRouteCount");
        resolveIn(RTLD_DEFAULT, sessionState, "sim_meroSessionState");
        resolveIn(RTLD_DEFAULT, boardQuery, "sim_410_query");
        parentProcess = getpid();
        // After the route stand-in's first use, whose clean-up must come
        // later still.
        static const bool registered = std::atexit(reportInChildAtExit) == 0;
        ASSERT_TRUE(registered);
    }

    // The parent's next read of PFI0 gets the stamps of the edges that come.
    void expectTheNextStampsRead(ViSession card)
    {
        ASSERT_EQ(terminals.edges("pfi0", kFirstStamp, kPeriod, kStamps), 0);
        ViUInt32 seconds[kStamps] = {}, nanoseconds[kStamps] = {}, read = 0;
        ViUInt16 fractions[kStamps] = {};
        ViInt32 edges[kStamps] = {};
        EXPECT_EQ(tamsa_ReadMultipleTriggerTimeStamp(card, "PFI0", kStamps, 5.0, seconds, nanoseconds, fractions,
                                                     edges, &read),
                  VI_SUCCESS);
        EXPECT_EQ(read, kStamps);
        EXPECT_EQ(uint64_t{seconds[kStamps - 1]} * 1000000000u + nanoseconds[kStamps - 1],
                  kFirstStamp + (kStamps - 1) * kPeriod);
    }

    Terminals terminals;
    Routes routeState;
};

TEST_F(ForkedChild, ItsExitAndItsClosesLeaveTheParentsSessionsAlone)
{
    const struct {
        const char* label;
        bool ownSessions;
    } rows[] = {{"exit at once", false}, {"exit after sessions of its own", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        routes.reset();
        ViSession router = 0, card = 0;
        ASSERT_EQ(tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router), VI_SUCCESS);
        ASSERT_EQ(tamsa_ConnectTrigTerminals(router, "PFI0", "PXI_Trig0", "", 0, 0), VI_SUCCESS);
        const std::string syncClock = frontSyncClockSource(router);
        ASSERT_EQ(
            tamsa_SetAttributeViString(router, "", kFrontSyncClockSource, otherSyncClockSource(syncClock).c_str()),
            VI_SUCCESS);
        ASSERT_EQ(tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card), VI_SUCCESS);
        ASSERT_EQ(tamsa_EnableTimeStampTrigger(card, "PFI0", 1), VI_SUCCESS);
        parentRouteSessions.clear();
        size_t routesBefore = 0;
        for (uint64_t session = kFirstRouteSession; session < kFirstRouteSession + kRouteSessionsLookedAt; ++session) {
            if (routeState.count(session) != 0 || sessionState(session) == 1 || sessionState(session) == 2) {
                parentRouteSessions.push_back(session);
                routesBefore += routeState.count(session);
            }
        }
        ASSERT_GE(routesBefore, 2u);

        const exitingchild::Result child =
            exitingchild::runAndExit([&] { return row.ownSessions ? useWhatTheParentUses() : 0; });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        const std::string report = "child at exit: parent's route sessions open " +
                                   std::to_string(parentRouteSessions.size()) + " of " +
                                   std::to_string(parentRouteSessions.size()) + ", their routes " +
                                   std::to_string(routesBefore) + ", PFI0 time stamping 1\n";
        EXPECT_NE(child.output.find(report), std::string::npos) << child.output;
        if (row.ownSessions) {
            const std::string held = "child: PFI0 opened anew 1, sync-clock change 0x" + hex(tamsaerr_destTerminalInUse);
            EXPECT_NE(child.output.find(held), std::string::npos) << child.output;
        }
        EXPECT_EQ(child.output.find("qxmeroapi:"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;

        EXPECT_EQ(board.query("timestamping", kPfi0), 1);
        expectTheNextStampsRead(card);
        EXPECT_EQ(tamsa_SetAttributeViString(router, "", kFrontSyncClockSource, syncClock.c_str()), VI_SUCCESS);
        EXPECT_EQ(tamsa_close(card), VI_SUCCESS);
        EXPECT_EQ(tamsa_close(router), VI_SUCCESS);
    }
}

}  // namespace

namespace {

// Set in a child of a parent with threads in calls: a leak checker at its
// exit would find what those threads hold, whose stacks the child lacks.
bool childOfThreads = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return childOfThreads ? 1 : 0; }

namespace {

constexpr ViStatus kInvalidObject = static_cast<ViStatus>(0xBFFF000E);
// A child that has not ended by then has hung: a lock it inherited held is
// never released. Far beyond what a child takes on a loaded machine.
constexpr auto kAllowed = std::chrono::seconds(120);
// A child's exit has none of its parent's calls to wait for, so the
// library never says that it waited out its second for them.
constexpr const char* kWaitedForCalls = exitoutcome::kCallsOutstayed;

// The parent time-stamps PFI0 on one 410 session and holds two 220T
// sessions, while a thread of its waits in a read on a second 410 session.
// The child's time-stamping stop, sync-clock change and reset on the handles
// it inherited fail, and the parent's next 3-stamp read and its sync clock
// are as before; the child's exit does not wait for the parent's read.
TEST_F(ForkedChild, EveryCallButCloseOnAnInheritedHandleFailsAndChangesNothing)
{
    const struct {
        const char* label;
        pid_t (*makeChild)();
    } rows[] = {{"fork", fork}, {"_Fork", _Fork}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ViSession card = 0, waiting = 0, router = 0, other = 0;
        ASSERT_EQ(tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card), VI_SUCCESS);
        ASSERT_EQ(tamsa_EnableTimeStampTrigger(card, "PFI0", 1), VI_SUCCESS);
        ASSERT_EQ(tamsa_init(kAlias, VI_FALSE, VI_FALSE, &waiting), VI_SUCCESS);
        ASSERT_EQ(tamsa_EnableTimeStampTrigger(waiting, "PFI1", 1), VI_SUCCESS);
        ASSERT_EQ(tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router), VI_SUCCESS);
        ASSERT_EQ(tamsa_init(kRouter, VI_FALSE, VI_FALSE, &other), VI_SUCCESS);
        const std::string source = frontSyncClockSource(router);
        const std::string changed = otherSyncClockSource(source);

        // The read waits until an edge on PFI1 ends it, once the child is
        // done; its timeout only tells a hang.
        std::atomic<pid_t> reading{0};
        std::thread reader([&] {
            ViUInt32 seconds[1] = {}, nanoseconds[1] = {}, read = 0;
            ViUInt16 fractions[1] = {};
            ViInt32 edges[1] = {};
            reading = gettid();
            tamsa_ReadMultipleTriggerTimeStamp(waiting, "PFI1", 1, 60.0, seconds, nanoseconds, fractions, edges, &read);
        });
        // Forked once the read waits for its stamp, and so allocates
        // nothing: a sanitizer's allocator holds no lock of its then.
        EXPECT_TRUE(threadwait::waitUntil(
            [&] {
                const long call = reading.load() == 0 ? -1 : threadwait::blockedInSyscall(reading.load());
                return call == SYS_poll || call == SYS_ppoll;
            },
            threadwait::kHang))
            << "the read did not wait";

        const exitingchild::Result child = exitingchild::runAndExitWithin(
            kAllowed,
            [&] {
                childOfThreads = true;
                std::printf("child: %08X %08X %08X\n",
                            static_cast<unsigned>(tamsa_DisableTimeStampTrigger(card, "PFI0")),
                            static_cast<unsigned>(tamsa_SetAttributeViString(router, "", kFrontSyncClockSource,
                                                                             changed.c_str())),
                            static_cast<unsigned>(tamsa_reset(other)));
                return 0;
            },
            row.makeChild);
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        EXPECT_NE(child.output.find("child: BFFF000E BFFF000E BFFF000E\n"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find(kWaitedForCalls), std::string::npos) << child.output;

        EXPECT_EQ(frontSyncClockSource(router), source);
        expectTheNextStampsRead(card);
        EXPECT_EQ(terminals.edges("pfi1", kFirstStamp, kPeriod, 1), 0);
        reader.join();
        for (const ViSession vi : {card, waiting, router, other}) {
            EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
        }
    }
}

// What the parent's threads keep doing at the fork: reading the 410's time
// from the board and its time references from the client library's
// service, changing and resetting the 220T's sync clocks, opening and
// closing sessions of both kinds, and reading PFI0's stamps.
class BusyParent {
public:
    explicit BusyParent(Terminals& terminals)
    {
        terminals.signal("pfi0", kFirstStamp, kPeriod, 0);
        threads.emplace_back([this] { readTimes(); });
        threads.emplace_back([this] { changeSyncClocks(); });
        threads.emplace_back([this] { openAndClose(); });
        threads.emplace_back([this] { readStamps(); });
    }
    ~BusyParent()
    {
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

private:
    void readTimes()
    {
        ViSession card = 0;
        tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card);
        while (!stop.load()) {
            ViUInt32 seconds = 0, nanoseconds = 0;
            ViUInt16 fraction = 0;
            ViInt32 priority = 0;
            tamsa_GetTime(card, &seconds, &nanoseconds, &fraction);
            tamsa_GetAttributeViInt32(card, kTimeReference, TAMSA_ATTR_TR_PRIORITY, &priority);
        }
        tamsa_close(card);
    }
    void changeSyncClocks()
    {
        ViSession router = 0;
        tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router);
        for (int i = 0; !stop.load(); ++i) {
            if (i % 8 == 7) {
                tamsa_reset(router);
            } else {
                tamsa_SetAttributeViString(router, "", kFrontSyncClockSource, i % 2 == 0 ? "Oscillator" : "PXI_Clk10");
            }
        }
        tamsa_close(router);
    }
    void openAndClose()
    {
        for (int i = 0; !stop.load(); ++i) {
            ViSession vi = 0;
            if (tamsa_init(i % 2 == 0 ? kAlias : kRouter, VI_FALSE, VI_FALSE, &vi) == VI_SUCCESS) {
                tamsa_close(vi);
            }
        }
    }
    void readStamps()
    {
        ViSession card = 0;
        tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card);
        tamsa_EnableTimeStampTrigger(card, "PFI0", 1);
        while (!stop.load()) {
            ViUInt32 seconds[4] = {}, nanoseconds[4] = {}, read = 0;
            ViUInt16 fractions[4] = {};
            ViInt32 edges[4] = {};
            tamsa_ReadMultipleTriggerTimeStamp(card, "PFI0", 4, 0.01, seconds, nanoseconds, fractions, edges, &read);
        }
        tamsa_close(card);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// Not 0: the child's own word, not a default.
constexpr int kChildsOwnStatus = 7;

TEST_F(ForkedChild, AChildOfABusyParentEndsAtOnce)
{
    constexpr int kRounds = 10;
    const struct {
        const char* label;
        bool ownSessions;
    } rows[] = {{"exit at once", false}, {"exit after sessions of its own", true}};
    const BusyParent parent(terminals);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const exitingchild::Result child = exitingchild::runAndExitWithin(kAllowed, [&] {
                childOfThreads = true;
                return row.ownSessions && useSessionsOfItsOwn(true) != 0 ? 1 : kChildsOwnStatus;
            });
            EXPECT_TRUE(child.exitedWith(kChildsOwnStatus))
                << "wait status " << child.status << (child.killed ? " (had not ended)" : "") << "\n" << child.output;
            EXPECT_EQ(child.output.find(kWaitedForCalls), std::string::npos) << child.output;
            EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 20));
        }
    }
}

}  // namespace
