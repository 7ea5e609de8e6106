// The cost of the dispatch frame: an exported dispatcher on a registered
// session whose operation does nothing, against a direct virtual call of the
// same operation and against the bare work the frame must do (registry
// mutex, map search, copy of the shared reference).

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/Globals.h"
#include "IdleSession.h"
#include "common/Ratios.h"
#include "tamsa.h"

namespace {

class NothingSession : public IdleSession {
public:
    void resetFrequency() override {}
};

// A few sessions in the registry, so the search is not trivial.
ViSession idleHandle() {
    static const ViSession handle = [] {
        ViSession h = 0;
        for (int i = 0; i < 16; ++i) {
            h = tamsa::getSessionDB().registerSession(std::make_shared<NothingSession>());
        }
        return h;
    }();
    return handle;
}

void BM_Dispatcher(benchmark::State& state) {
    const ViSession vi = idleHandle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tamsa_ResetFrequency(vi));
    }
}

void BM_DirectVirtualCall(benchmark::State& state) {
    std::shared_ptr<tamsa::Session> session = tamsa::getSessionDB().getSession(idleHandle());
    tamsa::Session* target = session.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        target->resetFrequency();
        benchmark::ClobberMemory();
    }
}

void BM_BareFrameWork(benchmark::State& state) {
    const ViSession vi = idleHandle();
    tamsa::SessionDB& db = tamsa::getSessionDB();
    for (auto _ : state) {
        std::shared_ptr<tamsa::Session> copy;
        {
            std::lock_guard<tamsa::RecursiveMutex> lock(db.mutex);
            auto found = db.sessions.find(vi);
            copy = found->second;
        }
        benchmark::DoNotOptimize(copy.get());
    }
}

BENCHMARK(BM_Dispatcher)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DirectVirtualCall)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareFrameWork)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<tamsa::bench::RatioPair> pairs;
    for (const char* threads : {"1", "4", "8"}) {
        const std::string suffix = std::string("/real_time/threads:") + threads;
        pairs.push_back({std::string("dispatcher / direct virtual call, ") + threads + " threads",
                         "BM_Dispatcher" + suffix, "BM_DirectVirtualCall" + suffix});
        pairs.push_back({std::string("dispatcher / bare frame work, ") + threads + " threads",
                         "BM_Dispatcher" + suffix, "BM_BareFrameWork" + suffix});
    }
    return tamsa::bench::runWithRatios(argc, argv, pairs);
}
