// A station program's long run in a machine with a 410 and a 220T: routes,
// sync-clock changes and software triggers on the router; board readings,
// future time events and time stamps read on the card; the local time
// reference read and adjusted, and the remote one read. Each reaches the
// route manager's stand-in, the simulated drivers, the client library's
// stand-in or the web service many thousand times. Their calls are counted,
// but none is kept, and the program's memory stays where it was after the
// first rounds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tamsa.h"
#include "tamsawebs/WebService.h"
#include "tidex/SimClient.h"

namespace {

constexpr char kRouterNode[] = "/dev/qxsim/tamsa220t0";
constexpr char kEventFile[] = "/dev/tsync0.pfi1";
constexpr char kStampFile[] = "/dev/tsync0.pfi2";
constexpr int kWarmUp = 2000;
constexpr int kRounds = 20000;
constexpr ViUInt32 kStampsPerRound = 4;
// A remote call waits for its answer over the network; fewer of them keep
// the run short.
constexpr int kRoundsPerRemoteCall = 10;

const char* const kService = R"({"devices":{
  "Dev1":{"attributes":{"epochOffsetInNsec":"1700000000123456789"},
    "timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}}]},
  "system":{"attributes":{"epochOffsetInNsec":"1700000000123456789"}}}})";

template <class Function>
Function* lookUp(void* handle, const char* name)
{
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        ADD_FAILURE() << name << " not found";
    }
    return reinterpret_cast<Function*>(address);
}

// Resident memory of the process, kB.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

ViSession open(const char* name)
{
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << name;
    return vi;
}

struct Station {
    ViSession router = 0;
    ViSession board = 0;
    ViSession local = 0;
    ViSession remote = 0;
};

void round(const Station& station, int k)
{
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ASSERT_EQ(tamsa_ConnectTrigTerminals(station.router, "PFI0", "PXI_Trig0", nullptr, 0, 0), VI_SUCCESS);
    ASSERT_EQ(tamsa_DisconnectTrigTerminals(station.router, "PFI0", "PXI_Trig0"), VI_SUCCESS);
    ASSERT_EQ(tamsa_SetAttributeViString(station.router, "", TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE,
                                         k % 2 == 0 ? "PXIe_Clk100" : "PXI_Clk10"),
              VI_SUCCESS);
    ASSERT_EQ(tamsa_SendSoftwareTrigger(station.router, "GlobalSoftwareTrigger"), VI_SUCCESS);

    ASSERT_EQ(tamsa_GetTime(station.board, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    // Ahead of the board's time, which stands still.
    ASSERT_EQ(tamsa_CreateFutureTimeEvent(station.board, "PFI1", k % 2, 1800000000u + static_cast<ViUInt32>(k), 0, 0),
              VI_SUCCESS);
    ViUInt32 stampSeconds[kStampsPerRound], stampNanoseconds[kStampsPerRound], read = 0;
    ViUInt16 stampFractions[kStampsPerRound];
    ViInt32 edges[kStampsPerRound];
    ASSERT_EQ(tamsa_ReadMultipleTriggerTimeStamp(station.board, "PFI2", kStampsPerRound, 1.0, stampSeconds,
                                                 stampNanoseconds, stampFractions, edges, &read),
              VI_SUCCESS);
    ASSERT_EQ(read, kStampsPerRound);

    ASSERT_EQ(tamsa_GetTime(station.local, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    ASSERT_EQ(tamsa_AdjustTime_beta(station.local, 1700000000123456789u + static_cast<ViUInt64>(k),
                                    1700000000123456789u),
              VI_SUCCESS);
    if (k % kRoundsPerRemoteCall == 0) {
        ASSERT_EQ(tamsa_GetTime(station.remote, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    }
}

TEST(LongRun, TheStandInsKeepNothingOfTheCallsUnlessATestAsks)
{
    // Kept loaded by the test, so that their state outlives the sessions.
    void* const routes = dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(routes, nullptr) << dlerror();
    tidextest::SimClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.loadScenario(kService), 0);
    // The remote host's service, on the simulated machine's private network.
    std::unique_ptr<tamsawebs::WebService> service;
    try {
        service = std::make_unique<tamsawebs::WebService>(tamsawebs::WebService::Options{});
    } catch (const std::runtime_error& e) {
        FAIL() << e.what();
    }
    // An edge every microsecond, without end: every read finds its stamps.
    ASSERT_EQ(lookUp<int(const char*, uint64_t, uint64_t, uint32_t, uint32_t)>(RTLD_DEFAULT, "sim_410_signal")(
                  kStampFile, 1700000001000000000u, 1000, 0, 1),
              0);

    Station station;
    station.router = open("Router");
    station.board = open("Dev1");
    station.local = open("system");
    station.remote = open("sync://127.0.0.2/system");
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(station.board, "PFI2", 0), VI_SUCCESS);

    for (int k = 0; k < kWarmUp; ++k) {
        ASSERT_NO_FATAL_FAILURE(round(station, k));
    }
    const long warm = residentKilobytes();
    for (int k = kWarmUp; k < kRounds; ++k) {
        ASSERT_NO_FATAL_FAILURE(round(station, k));
    }
    const long after = residentKilobytes();

    EXPECT_GE(lookUp<size_t(const char*)>(routes, "sim_meroCallsTo")("calculateRoute"), size_t{kRounds});
    EXPECT_EQ(lookUp<size_t()>(routes, "sim_meroCallCount")(), 0u) << "route manager's call log";
    EXPECT_GE(lookUp<size_t(const char*)>(RTLD_DEFAULT, "sim_220t_callCount")(kRouterNode), size_t{kRounds});
    uint32_t id = 0, size = 0;
    uint8_t in[64];
    EXPECT_EQ(lookUp<int(const char*, size_t, uint32_t*, uint8_t*, uint32_t*)>(RTLD_DEFAULT, "sim_220t_call")(
                  kRouterNode, 0, &id, in, &size),
              -1)
        << "220T's record of remote calls";
    EXPECT_EQ(lookUp<size_t()>(RTLD_DEFAULT, "sim_drv_callCount")(), 0u) << "simulated driver's call log";
    EXPECT_EQ(lookUp<size_t(const char*, void*, size_t)>(RTLD_DEFAULT, "sim_410_commands")(kEventFile, nullptr, 0),
              0u)
        << "410's record of the commands written";
    EXPECT_EQ(lookUp<size_t(const char*, uint64_t*, size_t)>(RTLD_DEFAULT, "sim_410_commandTimes")(kEventFile,
                                                                                                   nullptr, 0),
              0u)
        << "410's record of when the commands came";
    // The time stamps waiting are the board's state, bounded by its buffer.
    const auto query = lookUp<long long(const char*, const char*)>(RTLD_DEFAULT, "sim_410_query");
    EXPECT_LE(query(kStampFile, "waiting"), query(kStampFile, "bufferSize"));
    EXPECT_EQ(client.callLog().size(), 0u) << "bytes of the client library's call log";
    const std::string state = client.state();
    EXPECT_NE(state.find(R"("adjustments":[])", state.find(R"("system":{)")), std::string::npos)
        << "service's record of adjustments";
    EXPECT_GE(service->requestCount(), size_t{kRounds / kRoundsPerRemoteCall});
    EXPECT_EQ(service->requests().size(), 0u) << "web service's record of requests";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's quarantine holds freed memory back; elsewhere the run
    // reuses what the first rounds took.
    EXPECT_LT(after - warm, 1024) << "kB grown over " << kRounds - kWarmUp << " rounds";
#else
    std::printf("%ld kB grown over %d rounds\n", after - warm, kRounds - kWarmUp);
#endif

    EXPECT_EQ(tamsa_ClearFutureTimeEvents(station.board, "PFI1"), VI_SUCCESS);
    EXPECT_EQ(tamsa_DisableTimeStampTrigger(station.board, "PFI2"), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(station.remote), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(station.local), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(station.board), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(station.router), VI_SUCCESS);
    dlclose(routes);
}

}  // namespace
