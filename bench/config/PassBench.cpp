// One configuration pass as the session factory runs it (the provider set
// with the chassis-query library, the lockable file, the simulated-device
// iterator, load, merge and save, and the copy for the cache) over the
// simulated-device files of a folder of its own: over 1,000 new files
// against 10, and over 1,000 stored devices against 10, in one run. A pass
// whose cost grows no faster than what it reads gives 100 at most; work
// per pair of devices gives some thousands, and work per alias tried per
// pair far more.
//
// The folder is made in /dev/shm where there is one, so that the saves'
// fsync weigh no more than a tmpfs makes them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/Ratios.h"
#include "config/DeviceFolder.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "config/SyncFakeDeviceIterator.h"

namespace {

using configbench::DeviceFolder;

constexpr int kFew = 10;
constexpr int kMany = 1000;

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

void BM_PassOver10NewFiles(benchmark::State& state) { passOverNewFiles(state, kFew); }
void BM_PassOver1000NewFiles(benchmark::State& state) { passOverNewFiles(state, kMany); }
void BM_PassOver10StoredDevices(benchmark::State& state) { passOverStoredDevices(state, kFew); }
void BM_PassOver1000StoredDevices(benchmark::State& state) { passOverStoredDevices(state, kMany); }

BENCHMARK(BM_PassOver10NewFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver1000NewFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver10StoredDevices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOver1000StoredDevices)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tamsa::bench::runWithRatios(
        argc, argv,
        {{"pass over 1000/10 new simulated-device files", "BM_PassOver1000NewFiles", "BM_PassOver10NewFiles"},
         {"pass over 1000/10 stored simulated devices", "BM_PassOver1000StoredDevices",
          "BM_PassOver10StoredDevices"}});
}
