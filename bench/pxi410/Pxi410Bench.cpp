// tamsa_GetTime on 410 sessions registered like any other, over simulated
// boards, against the bare time request on a descriptor of the same node:
// the cost of the frame, the registry and the session lock on one thread,
// and how both scale to eight threads, each on a board of its own or all
// on one session.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/Globals.h"
#include "api/SessionDB.h"
#include "common/IdleManager.h"
#include "common/Ratios.h"
#include "pxi410/DeviceProxy.h"
#include "pxi410/DriverProtocol.h"
#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalProxy.h"
#include "simdrv/simdrv.h"
#include "support/mero/loadMeroLib.h"
#include "tamsa.h"

namespace {

// Sets up eight simulated boards, each with a registered session and a separate descriptor on the
// same node, and times reading the clock by both ways. The setup runs once, from main, before
// benchmark threads exist; the threads then just read the two arrays. A thread picks either the
// entry of its own index or entry 0, which decides whether the threads share a session. main
// composes the result names and asks for one plain ratio and two scaling ratios.
constexpr int kBoards = 8;

std::string nodePath(int board) { return "/dev/bench410-" + std::to_string(board); }

// Index i means the same node in both arrays, so a session and its raw counterpart can be compared
// board by board.
struct Boards {
    ViSession handles[kBoards] = {};
    int descriptors[kBoards] = {};
};

Boards& boards()
{
    // The lambda runs once, on the first call. The object is not deleted, so handles and
    // descriptors stay usable for as long as benchmarks run.
    static Boards* made = [] {
        auto* b = new Boards;
        sim_drv_setLogging(0);
        for (int i = 0; i < kBoards; ++i) {
            const std::string path = nodePath(i);
            if (sim_drv_addDevice(path.c_str(), "pxi410", "time=1700000000123456789") != 0) {
                std::fprintf(stderr, "pxi410_bench: no simulated board at %s\n", path.c_str());
                std::exit(1);
            }
            tamsa::Pxi410DeviceInfo info;
            info.interface_path = path;
            info.alias = "Bench" + std::to_string(i);
            info.device_id = 0x5B51;
            auto session = std::make_shared<tamsa::Pxi410Session>(
                std::make_unique<tamsa::pxi410::DeviceProxy>(path), info,
                std::make_unique<tamsa::pxi410::TerminalProxy::Factory>(), qxmeroapi::dynlib::loadMeroLib(),
                // getTime never asks the service.
                std::make_unique<tamsa::bench::IdleManager>());
            // The local shared_ptr ends with this turn of the loop; from then on the session is
            // reached through its handle.
            b->handles[i] = tamsa::getSessionDB().registerSession(session);
            b->descriptors[i] = ::open(path.c_str(), O_RDWR);
        }
        return b;
    }();
    return *made;
}

void getTimeOn(benchmark::State& state, ViSession vi)
{
    // The results are locals, so threads on one session share the session itself but not the
    // memory the time is written to.
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    for (auto _ : state) {
        if (tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction) != VI_SUCCESS) {
            state.SkipWithError("tamsa_GetTime failed");
            // Google Benchmark requires leaving the loop after SkipWithError.
            break;
        }
        benchmark::DoNotOptimize(seconds);
    }
}

void rawTimeOn(benchmark::State& state, int fd)
{
    uint64_t time = 0;
    for (auto _ : state) {
        if (::ioctl(fd, tamsa::pxi410::request::getTime, &time) != 0) {
            state.SkipWithError("time request failed");
            break;
        }
        benchmark::DoNotOptimize(time);
    }
}

// thread_index() runs from 0 to threads - 1, so with eight threads the last index is 7.
// Registering more threads than kBoards would read past the arrays.
void BM_GetTimeOwnBoard(benchmark::State& state) { getTimeOn(state, boards().handles[state.thread_index()]); }
void BM_RawIoctlOwnNode(benchmark::State& state) { rawTimeOn(state, boards().descriptors[state.thread_index()]); }
void BM_GetTimeOneSession(benchmark::State& state) { getTimeOn(state, boards().handles[0]); }
void BM_RawIoctlOneNode(benchmark::State& state) { rawTimeOn(state, boards().descriptors[0]); }

// UseRealTime bases the figures on wall time, so waiting for a lock counts, and it adds
// "/real_time" to the name.
BENCHMARK(BM_GetTimeOwnBoard)->Threads(1)->Threads(kBoards)->UseRealTime();
BENCHMARK(BM_RawIoctlOwnNode)->Threads(1)->Threads(kBoards)->UseRealTime();
// Registered for eight threads alone; the one-thread figure comes from the own-board run, which
// uses board 0 then.
BENCHMARK(BM_GetTimeOneSession)->Threads(kBoards)->UseRealTime();
BENCHMARK(BM_RawIoctlOneNode)->Threads(kBoards)->UseRealTime();

std::string name(const char* benchmark, int threads)
{
    // Rebuilds the name the library gives a run, for example
    // "BM_GetTimeOwnBoard/real_time/threads:8". It has to follow the options set at registration,
    // UseRealTime and Threads.
    return std::string(benchmark) + "/real_time/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv)
{
    boards();
    const std::vector<tamsa::bench::RatioPair> pairs = {
        {"tamsa_GetTime / raw ioctl, 1 thread", name("BM_GetTimeOwnBoard", 1), name("BM_RawIoctlOwnNode", 1)},
    };
    // One thread on board 0 is the one-thread figure of both scalings.
    const std::vector<tamsa::bench::ScalingPair> scalings = {
        {"tamsa_GetTime 8 threads on 8 boards, scaling / raw ioctl scaling", name("BM_GetTimeOwnBoard", 1),
         name("BM_GetTimeOwnBoard", kBoards), name("BM_RawIoctlOwnNode", 1), name("BM_RawIoctlOwnNode", kBoards)},
        {"tamsa_GetTime 8 threads on one session, scaling / raw ioctl scaling", name("BM_GetTimeOwnBoard", 1),
         name("BM_GetTimeOneSession", kBoards), name("BM_RawIoctlOwnNode", 1), name("BM_RawIoctlOneNode", kBoards)},
    };
    return tamsa::bench::runWithRatios(argc, argv, pairs, scalings);
}
