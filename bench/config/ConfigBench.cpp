// Opening a simulated device by alias: tamsa_init and tamsa_close with 64
// devices configured, against the same with 1, in one run. The alias opened
// is that of the entry the alias search reaches last. Lookups share the
// cached configuration, so the figure measures the search alone, not a copy
// of the configuration per open.
//
// Runs in a simulated machine (scripts/bench starts it under simhost): it
// writes its device files into /var/lib/tamsa.

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/Ratios.h"
#include "tamsa.h"

namespace {

constexpr char kConfigDirectory[] = "/var/lib/tamsa";
constexpr int kManyDevices = 64;

std::string deviceName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "dev%02d", index);
    return name;
}

void writeDevice(int index) {
    std::ofstream(std::string(kConfigDirectory) + "/" + deviceName(index) + ".fake")
        << R"({"serialNumber":"F00000)" << index << R"(","pciBusNumber":)" << index
        << R"(,"pciDeviceNumber":0,"pciFunctionNumber":0,"pcieLinkWidth":1,"pcieMaxLinkWidth":1,)"
           R"("pciRevision":1,"pcieTransferRate":1,"pcieMaxTransferRate":1,"pciDeviceID":23377,)"
           R"("pciSubsystemID":18})";
}

// The alias the configuration file gives the device; empty when it has none.
std::string storedAlias(int index) {
    std::ifstream in(std::string(kConfigDirectory) + "/tamsa.config", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(text.c_str()), cJSON_Delete);
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(document.get(), "devices");
    const std::string token = "FAKE:TAMSA:" + deviceName(index);
    const cJSON* alias =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(devices, token.c_str()), "alias");
    return cJSON_IsString(alias) ? alias->valuestring : "";
}

bool opensAndCloses(const char* name) {
    ViSession vi = 0;
    if (tamsa_init(name, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
        return false;
    }
    tamsa_close(vi);
    return true;
}

// The print-only session prints every open and close; standard error goes
// to /dev/null while a benchmark sets up and times.
class SilencedStderr {
public:
    SilencedStderr() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~SilencedStderr() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    SilencedStderr(const SilencedStderr&) = delete;
    SilencedStderr& operator=(const SilencedStderr&) = delete;

private:
    int saved_;
};

// The configured devices: 1 at the start, 64 once grown. Devices are never
// removed from the configuration, so the one-device figure comes first.
int configured = 0;
std::string lastAlias;

bool configure(int devices) {
    for (int i = configured; i < devices; ++i) {
        writeDevice(i);
    }
    configured = devices;
    // A name that matches nothing rebuilds the cache with the new files.
    opensAndCloses("no such device");
    lastAlias = storedAlias(devices - 1);
    return !lastAlias.empty() && opensAndCloses(lastAlias.c_str());
}

void openByAlias(benchmark::State& state, int devices) {
    SilencedStderr quiet;
    if (configured > devices || (configured < devices && !configure(devices))) {
        state.SkipWithError("the configuration could not be set up");
        return;
    }
    const char* alias = lastAlias.c_str();
    for (auto _ : state) {
        ViSession vi = 0;
        if (tamsa_init(alias, VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
            state.SkipWithError("open failed");
            break;
        }
        tamsa_close(vi);
    }
}

void BM_OpenByAlias1Device(benchmark::State& state) { openByAlias(state, 1); }
void BM_OpenByAlias64Devices(benchmark::State& state) { openByAlias(state, kManyDevices); }

BENCHMARK(BM_OpenByAlias1Device);
BENCHMARK(BM_OpenByAlias64Devices);

bool inSimulatedMachine() {
    struct statfs info {};
    return statfs(kConfigDirectory, &info) == 0 && info.f_type == TMPFS_MAGIC;
}

}  // namespace

int main(int argc, char** argv) {
    if (!inSimulatedMachine()) {
        std::fprintf(stderr, "config_bench: %s is no simulated machine's; run it under simhost\n", kConfigDirectory);
        return 1;
    }
    return tamsa::bench::runWithRatios(
        argc, argv, {{"open by alias 64/1 devices", "BM_OpenByAlias64Devices", "BM_OpenByAlias1Device"}});
}
