// First opens that come at once: N processes, each with the pass that a
// process's first open runs (the provider set, the lockable file, the
// walk, load and merge, and the copy for the cache), started together
// beside 4,096 stored simulated devices, for N = 1, 20, 100 and 300 with
// the folder as saved, and for 100 and 300 after one new simulated-device
// file (one of the stored devices' renamed, which also leaves a record of
// a device whose file is gone). The figures are the time from the start
// to the end of the slowest process's pass and of the median one, as
// ratios to one process alone, and those after one new file as ratios to
// the same N with the folder as saved. Passes that change nothing share
// the file, so these grow with what the machine's cores can run at once,
// not with N; passes that queue for the file one at a time give about N.
// After a change every pass merges beside the others and one saves, so
// that the ratio to the folder as saved stays near 1; passes that all
// merge again one after another give far more.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Ratios.h"
#include "config/DeviceFolder.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "config/SyncFakeDeviceIterator.h"

namespace {

using configbench::DeviceFolder;

constexpr int kStoredDevices = 4096;

// The first open's pass; the number of devices it merged.
std::size_t firstOpen(const std::string& folder) {
    tamsacfx::SyncAttributeProvider providers;
    qxjsonconfig::LockableFile file((folder + "/tamsa.config").c_str(), true);
    qxjsonconfig::Configuration configuration(
        file, [&] { return std::make_unique<tamsacfx::SyncFakeDeviceIterator>(folder); }, providers);
    const std::unique_ptr<qxjsonconfig::ConfigurationData> cached(configuration.getData().clone());
    return cached->entries().size();
}

int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Set up once, for every benchmark of the run.
const DeviceFolder& folder() {
    static const DeviceFolder stored(kStoredDevices);
    return stored;
}

struct Round {
    std::vector<double> seconds;  // of the passes that ended well, sorted
    int failed = 0;
};

// N processes, let go together; each reports when its pass ended.
Round openAtOnce(int processes) {
    int go[2];
    int ends[2];
    Round round;
    if (pipe(go) != 0 || pipe(ends) != 0) {
        round.failed = processes;
        return round;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            close(ends[0]);
            // Held until the parent closes its end: all start at once.
            char any;
            while (read(go[0], &any, 1) < 0 && errno == EINTR) {
            }
            int64_t end = -1;
            try {
                if (firstOpen(folder().path()) >= kStoredDevices) {
                    end = nowNanoseconds();
                }
            } catch (...) {
            }
            _exit(write(ends[1], &end, sizeof end) == sizeof end ? 0 : 1);
        }
        children.push_back(child);
    }
    close(go[0]);
    close(ends[1]);
    const int64_t start = nowNanoseconds();
    close(go[1]);
    for (int i = 0; i < processes; ++i) {
        int64_t end = -1;
        if (read(ends[0], &end, sizeof end) != sizeof end || end < 0) {
            ++round.failed;
            continue;
        }
        round.seconds.push_back(static_cast<double>(end - start) / 1e9);
    }
    close(ends[0]);
    for (const pid_t child : children) {
        waitpid(child, nullptr, 0);
    }
    std::sort(round.seconds.begin(), round.seconds.end());
    return round;
}

enum class Figure { worst, median };

// A simulated-device file that the stored configuration lacks, in place
// of one it holds: the folder keeps its number of files, all of which a
// pass reads.
void changeOneFile() {
    static int changed = 0;
    const std::string name = std::to_string(changed++);
    std::rename((folder().path() + "/dev" + name + ".fake").c_str(),
                (folder().path() + "/new" + name + ".fake").c_str());
}

void firstOpensAtOnce(benchmark::State& state, Figure figure, bool afterAChange = false) {
    const int processes = static_cast<int>(state.range(0));
    if (!folder().made() || firstOpen(folder().path()) < kStoredDevices) {
        state.SkipWithError("the devices could not be stored");
        return;
    }
    double worst = 0;
    double median = 0;
    int failed = 0;
    for (auto _ : state) {
        if (afterAChange) {
            state.PauseTiming();
            changeOneFile();
            state.ResumeTiming();
        }
        const Round round = openAtOnce(processes);
        failed += round.failed;
        if (round.seconds.empty()) {
            state.SkipWithError("no open ended well");
            break;
        }
        worst = round.seconds.back();
        median = round.seconds[round.seconds.size() / 2];
        state.SetIterationTime(figure == Figure::worst ? worst : median);
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["median_ms"] = median * 1e3;
    state.counters["failed"] = failed;
}

void BM_FirstOpensAtOnceWorst(benchmark::State& state) { firstOpensAtOnce(state, Figure::worst); }
void BM_FirstOpensAtOnceMedian(benchmark::State& state) { firstOpensAtOnce(state, Figure::median); }
void BM_FirstOpensAfterAChangeWorst(benchmark::State& state) { firstOpensAtOnce(state, Figure::worst, true); }
void BM_FirstOpensAfterAChangeMedian(benchmark::State& state) { firstOpensAtOnce(state, Figure::median, true); }

BENCHMARK(BM_FirstOpensAtOnceWorst)->Arg(1)->Arg(20)->Arg(100)->Arg(300)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_FirstOpensAtOnceMedian)->Arg(20)->Arg(100)->Arg(300)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_FirstOpensAfterAChangeWorst)->Arg(100)->Arg(300)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_FirstOpensAfterAChangeMedian)->Arg(100)->Arg(300)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string one = "BM_FirstOpensAtOnceWorst/1/iterations:2/manual_time";
    const auto name = [](const char* figure, int n) {
        return std::string("BM_FirstOpens") + figure + "/" + std::to_string(n) + "/iterations:2/manual_time";
    };
    return tamsa::bench::runWithRatios(
        argc, argv,
        {{"worst of 20 first opens at once beside 4096 stored devices / one alone", name("AtOnceWorst", 20), one},
         {"worst of 100 first opens at once beside 4096 stored devices / one alone", name("AtOnceWorst", 100), one},
         {"worst of 300 first opens at once beside 4096 stored devices / one alone", name("AtOnceWorst", 300), one},
         {"median of 20 first opens at once beside 4096 stored devices / one alone", name("AtOnceMedian", 20), one},
         {"median of 100 first opens at once beside 4096 stored devices / one alone", name("AtOnceMedian", 100),
          one},
         {"median of 300 first opens at once beside 4096 stored devices / one alone", name("AtOnceMedian", 300),
          one},
         {"worst of 100 first opens at once after one new file / with the folder as saved",
          name("AfterAChangeWorst", 100), name("AtOnceWorst", 100)},
         {"median of 100 first opens at once after one new file / with the folder as saved",
          name("AfterAChangeMedian", 100), name("AtOnceMedian", 100)},
         {"worst of 300 first opens at once after one new file / with the folder as saved",
          name("AfterAChangeWorst", 300), name("AtOnceWorst", 300)},
         {"median of 300 first opens at once after one new file / with the folder as saved",
          name("AfterAChangeMedian", 300), name("AtOnceMedian", 300)}});
}
