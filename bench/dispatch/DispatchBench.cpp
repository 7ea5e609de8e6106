// The cost of the dispatch frame: an exported dispatcher on a registered
// session whose operation does nothing, against a direct virtual call of the
// same operation and against the bare work the frame must do (the registry
// lookup with its copy of the shared reference). All threads on one
// session, and each thread on a session of its own, as users run one
// thread per instrument: those lookups must not wait for one another.

#include <benchmark/benchmark.h>

#include <memory>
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

// A session of its own per thread: real sessions are large objects, whose
// reference counts lie on cache lines of their own. Small ones made one
// after another would share those lines, and the figure would measure that
// false sharing instead of the dispatch. 128 bytes: a pair of lines, which
// the processor may fetch together.
class alignas(128) OwnLinesSession : public NothingSession {};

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

constexpr int kMostThreads = 8;

// One session per benchmark thread, registered among the others.
ViSession ownHandle(int thread) {
    static const std::vector<ViSession> handles = [] {
        idleHandle();
        std::vector<ViSession> registered;
        for (int i = 0; i < kMostThreads; ++i) {
            registered.push_back(tamsa::getSessionDB().registerSession(std::make_shared<OwnLinesSession>()));
        }
        return registered;
    }();
    return handles[static_cast<std::size_t>(thread)];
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
        std::shared_ptr<tamsa::Session> copy = db.getSession(vi);
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_DispatcherOwnSession(benchmark::State& state) {
    const ViSession vi = ownHandle(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tamsa_ResetFrequency(vi));
    }
}

BENCHMARK(BM_Dispatcher)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DirectVirtualCall)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareFrameWork)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DispatcherOwnSession)->Threads(1)->Threads(4)->Threads(kMostThreads)->UseRealTime();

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
    // Real time per call over all threads: the 1-thread figure over the
    // N-thread one is the throughput of N threads relative to one.
    const std::string own = "BM_DispatcherOwnSession/real_time/threads:";
    pairs.push_back({"dispatcher, 4 threads on 4 sessions: throughput / 1 thread", own + "1", own + "4"});
    pairs.push_back({"dispatcher, 8 threads on 8 sessions: throughput / 1 thread", own + "1", own + "8"});
    return tamsa::bench::runWithRatios(argc, argv, pairs);
}
