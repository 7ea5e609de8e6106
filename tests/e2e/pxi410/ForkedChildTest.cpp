// A process with a 220T session that holds a route and a 410 session that
// time-stamps PFI0 forks, and the child ends through exit(): at once, or
// after opening, using and closing sessions of its own. The child's exit,
// and any close it makes, leave the parent's sessions and what they drive
// alone: the parent's next read gets its stamps. In the child itself, once
// its exit has run, the parent's route sessions are still open with their
// routes and PFI0 still time-stamps on its copy of the board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TerminalMachine.h"
#include "common/ExitingChild.h"

namespace {

using namespace pxi410e2e;

constexpr char kRouter[] = "Router";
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

// The child's own sessions: a 410 that time-stamps PFI1 and stops, and a
// 220T that routes PFI1 to PXI_Trig1; both closed. 0 when all worked.
int useSessionsOfItsOwn()
{
    ViSession card = 0, router = 0;
    const ViStatus statuses[] = {
        tamsa_init(kAlias, VI_FALSE, VI_FALSE, &card),
        tamsa_EnableTimeStampTrigger(card, "PFI1", 1),
        tamsa_DisableTimeStampTrigger(card, "PFI1"),
        tamsa_init(kRouter, VI_FALSE, VI_FALSE, &router),
        tamsa_ConnectTrigTerminals(router, "PFI1", "PXI_Trig1", "", 0, 0),
        tamsa_close(router),
        tamsa_close(card),
    };
    int failed = 0;
    for (const ViStatus status : statuses) {
        if (status != VI_SUCCESS) {
            std::printf("child: a call of its own failed with 0x%08X\n", static_cast<unsigned>(status));
            failed = 1;
        }
    }
    return failed;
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
        ASSERT_GE(routesBefore, 1u);

        const exitingchild::Result child =
            exitingchild::runAndExit([&] { return row.ownSessions ? useSessionsOfItsOwn() : 0; });
        EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
        const std::string report = "child at exit: parent's route sessions open " +
                                   std::to_string(parentRouteSessions.size()) + " of " +
                                   std::to_string(parentRouteSessions.size()) + ", their routes " +
                                   std::to_string(routesBefore) + ", PFI0 time stamping 1\n";
        EXPECT_NE(child.output.find(report), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("qxmeroapi:"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;

        EXPECT_EQ(board.query("timestamping", kPfi0), 1);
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
        EXPECT_EQ(tamsa_close(card), VI_SUCCESS);
        EXPECT_EQ(tamsa_close(router), VI_SUCCESS);
    }
}

}  // namespace
