// A station program's long run in a machine with a 410 and a 220T: routes,
// software triggers and board readings, each reaching the route manager's
// stand-in and the simulated drivers many thousand times. Their calls are
// counted, but none is kept, and the program's memory stays where it was
// after the first rounds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tamsa.h"
#include "tidex/SimClient.h"

namespace {

constexpr char kRouterNode[] = "/dev/qxsim/tamsa220t0";
constexpr int kWarmUp = 2000;
constexpr int kRounds = 20000;

const char* const kService = R"({"devices":{"Dev1":{"attributes":{"epochOffsetInNsec":"1700000000123456789"},
  "timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}}]}}})";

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

void round(ViSession router, ViSession board)
{
    ASSERT_EQ(tamsa_ConnectTrigTerminals(router, "PFI0", "PXI_Trig0", nullptr, 0, 0), VI_SUCCESS);
    ASSERT_EQ(tamsa_DisconnectTrigTerminals(router, "PFI0", "PXI_Trig0"), VI_SUCCESS);
    ASSERT_EQ(tamsa_SendSoftwareTrigger(router, "GlobalSoftwareTrigger"), VI_SUCCESS);
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ASSERT_EQ(tamsa_GetTime(board, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
}

TEST(LongRun, TheStandInsKeepNothingOfTheCallsUnlessATestAsks)
{
    // Kept loaded by the test, so that its state outlives the sessions.
    void* const routes = dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(routes, nullptr) << dlerror();
    tidextest::SimClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.loadScenario(kService), 0);
    const ViSession router = open("Router");
    const ViSession board = open("Dev1");

    for (int k = 0; k < kWarmUp; ++k) {
        ASSERT_NO_FATAL_FAILURE(round(router, board));
    }
    const long warm = residentKilobytes();
    for (int k = kWarmUp; k < kRounds; ++k) {
        ASSERT_NO_FATAL_FAILURE(round(router, board));
    }
    const long after = residentKilobytes();

    EXPECT_EQ(lookUp<size_t(const char*)>(routes, "sim_meroCallsTo")("calculateRoute"), size_t{kRounds});
    EXPECT_EQ(lookUp<size_t()>(routes, "sim_meroCallCount")(), 0u) << "route manager's call log";
    EXPECT_GE(lookUp<size_t(const char*)>(RTLD_DEFAULT, "sim_220t_callCount")(kRouterNode), size_t{kRounds});
    uint32_t id = 0, size = 0;
    uint8_t in[64];
    EXPECT_EQ(lookUp<int(const char*, size_t, uint32_t*, uint8_t*, uint32_t*)>(RTLD_DEFAULT, "sim_220t_call")(
                  kRouterNode, 0, &id, in, &size),
              -1)
        << "220T's record of remote calls";
    EXPECT_EQ(lookUp<size_t()>(RTLD_DEFAULT, "sim_drv_callCount")(), 0u) << "simulated driver's call log";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's quarantine holds freed memory back; elsewhere the run
    // reuses what the first rounds took.
    EXPECT_LT(after - warm, 1024) << "kB grown over " << kRounds - kWarmUp << " rounds";
#else
    std::printf("%ld kB grown over %d rounds\n", after - warm, kRounds - kWarmUp);
#endif

    EXPECT_EQ(tamsa_close(board), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(router), VI_SUCCESS);
    dlclose(routes);
}

}  // namespace
