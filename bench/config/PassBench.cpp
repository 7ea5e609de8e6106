// One configuration pass as the session factory runs it (the provider set
// with the chassis-query library, the lockable file, the simulated-device
// iterator, load, merge and save, and the copy for the cache) over the
// simulated-device files of a folder of its own: over 1,000 new files
// against 10, and over 1,000 stored devices against 10, in one run. A pass
// whose cost grows no faster than what it reads gives 100 at most; work
// per pair of devices gives some thousands, and work per alias tried per
// pair far more.
//
// And root's pass over its own few files beside 250,000 and 1,000,000 names
// of another user's (uid 1000) in a folder every user may write, against
// the same beside none: hard links of one complete device file, and
// symbolic links. The names taken cost a bound of their own; of the rest,
// a file's names cost one look for the file, and links a bounded number of
// looks, so that a pass beside any number of them costs the folder's
// listing and a bounded amount more. The lines the pass prints are counted,
// and a later pass prints none. Another user's names are made by root
// alone: run as another user, these say so and measure nothing.
//
// The folder is made in /dev/shm where there is one, so that the saves'
// fsync weigh no more than a tmpfs makes them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/Ratios.h"
#include "config/DeviceFolder.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "config/SyncFakeDeviceIterator.h"
#include "support/qxsdbg.h"

namespace {

using configbench::DeviceFolder;

constexpr int kFew = 10;
constexpr int kMany = 1000;
constexpr int kOtherUsersNames = 250000;
constexpr int kMillionNames = 1000000;
constexpr uid_t kOtherUser = 1000;

// The pass; the number of devices it merged.
std::size_t pass(const std::string& folder) {
    tamsacfx::SyncAttributeProvider providers;
    qxjsonconfig::LockableFile file((folder + "/tamsa.config").c_str(), true);
    tamsacfx::SyncFakeDeviceIterator simulated(folder);
    qxjsonconfig::Configuration configuration(file, simulated, providers);
    const std::unique_ptr<qxjsonconfig::ConfigurationData> cached(configuration.getData().clone());
    return cached->entries().size();
}

void passOverNewFiles(benchmark::State& state, int devices) {
    const DeviceFolder folder(devices);
    if (!folder.made()) {
        state.SkipWithError("no folder could be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        folder.forgetDevices();
        state.ResumeTiming();
        if (pass(folder.path()) != static_cast<std::size_t>(devices)) {
            state.SkipWithError("a device was not merged");
            break;
        }
    }
}

void passOverStoredDevices(benchmark::State& state, int devices) {
    const DeviceFolder folder(devices);
    if (!folder.made() || pass(folder.path()) != static_cast<std::size_t>(devices)) {
        state.SkipWithError("the devices could not be stored");
        return;
    }
    for (auto _ : state) {
        if (pass(folder.path()) != static_cast<std::size_t>(devices)) {
            state.SkipWithError("a device was not merged");
            break;
        }
    }
}

// The debug lines printed while it lives, counted and not shown.
class LineCount {
public:
    LineCount() : saved_(qxsdbg_settings) {
        count_ = 0;
        qxsdbg_settings.output = [](const char*) { ++count_; };
    }
    ~LineCount() { qxsdbg_settings = saved_; }
    LineCount(const LineCount&) = delete;
    LineCount& operator=(const LineCount&) = delete;
    std::size_t count() const { return count_; }

private:
    static inline std::atomic<std::size_t> count_{0};
    qxsdbg_Settings saved_;
};

// A folder of root's few devices beside the other user's names, and what
// its first pass merged and printed.
struct Beside {
    std::unique_ptr<DeviceFolder> folder;
    std::size_t devices = 0;
    std::size_t firstPassLines = 0;
};

// Made once a run, however often the benchmark runs; null where the names
// cannot be made.
const Beside* besideOtherUsersNames(int names, bool links) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Beside>> made;
    auto& kept = made[{names, links}];
    if (!kept) {
        auto beside = std::make_unique<Beside>();
        beside->folder = std::make_unique<DeviceFolder>(kFew);
        if (!beside->folder->made() || (names > 0 && !beside->folder->addOtherUsersNames(names, links, kOtherUser))) {
            return nullptr;
        }
        const LineCount lines;
        beside->devices = pass(beside->folder->path());
        beside->firstPassLines = lines.count();
        kept = std::move(beside);
    }
    return kept.get();
}

// Root's later passes over its few stored devices, beside the other user's
// names.
void passBesideOtherUsersNames(benchmark::State& state, int names, bool links) {
    const Beside* beside = besideOtherUsersNames(names, links);
    if (beside == nullptr) {
        state.SkipWithError("another user's names could not be made: they need root");
        return;
    }
    const LineCount lines;
    for (auto _ : state) {
        if (pass(beside->folder->path()) != beside->devices) {
            state.SkipWithError("another pass merged other devices");
            break;
        }
    }
    state.counters["devices"] = static_cast<double>(beside->devices);
    state.counters["first_pass_lines"] = static_cast<double>(beside->firstPassLines);
    state.counters["later_lines"] = static_cast<double>(lines.count());
}

void BM_PassOver10NewFiles(benchmark::State& state) { passOverNewFiles(state, kFew); }
void BM_PassOver1000NewFiles(benchmark::State& state) { passOverNewFiles(state, kMany); }
void BM_PassOver10StoredDevices(benchmark::State& state) { passOverStoredDevices(state, kFew); }
void BM_PassOver1000StoredDevices(benchmark::State& state) { passOverStoredDevices(state, kMany); }

void BM_PassBesideNoOtherUsersNames(benchmark::State& state) { passBesideOtherUsersNames(state, 0, false); }
void BM_PassBeside250000OtherUsersNamesOfAFile(benchmark::State& state) {
    passBesideOtherUsersNames(state, kOtherUsersNames, false);
}
void BM_PassBeside250000OtherUsersLinks(benchmark::State& state) {
    passBesideOtherUsersNames(state, kOtherUsersNames, true);
}
void BM_PassBeside1000000OtherUsersHardLinks(benchmark::State& state) {
    passBesideOtherUsersNames(state, kMillionNames, false);
}
void BM_PassBeside1000000OtherUsersLinks(benchmark::State& state) {
    passBesideOtherUsersNames(state, kMillionNames, true);
}

BENCHMARK(BM_PassOver10NewFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver1000NewFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver10StoredDevices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver1000StoredDevices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassBesideNoOtherUsersNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassBeside250000OtherUsersNamesOfAFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassBeside250000OtherUsersLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassBeside1000000OtherUsersHardLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassBeside1000000OtherUsersLinks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tamsa::bench::runWithRatios(
        argc, argv,
        {{"pass over 1000/10 new simulated-device files", "BM_PassOver1000NewFiles", "BM_PassOver10NewFiles"},
         {"pass over 1000/10 stored simulated devices", "BM_PassOver1000StoredDevices",
          "BM_PassOver10StoredDevices"},
         {"root's pass beside 250000 names of another user's file/beside none",
          "BM_PassBeside250000OtherUsersNamesOfAFile", "BM_PassBesideNoOtherUsersNames"},
         {"root's pass beside 250000 links of another user's/beside none", "BM_PassBeside250000OtherUsersLinks",
          "BM_PassBesideNoOtherUsersNames"},
         {"root's pass beside 1000000 hard links of another user's file/beside none",
          "BM_PassBeside1000000OtherUsersHardLinks", "BM_PassBesideNoOtherUsersNames"},
         {"root's pass beside 1000000 links of another user's/beside none", "BM_PassBeside1000000OtherUsersLinks",
          "BM_PassBesideNoOtherUsersNames"}});
}
