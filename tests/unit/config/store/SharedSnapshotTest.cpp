// Lookups of several threads on one snapshot that nobody changes: the
// const operations only read.
#include "config/ConfigurationData.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"

namespace {

using qxjsonconfig::ConfigurationData;

TEST(SharedSnapshot, ConstLookupsFromSeveralThreads)
{
    ConfigurationData source;
    constexpr int kDevices = 40;
    for (int i = 0; i < kDevices; ++i) {
        const std::string token = "PCI:VEN_" + std::to_string(i);
        cJSON* persistent = cJSON_CreateObject();
        // Alias and pci_bus carry the same number, so a reader can check an entry against itself:
        // device 7 is "Sync7" on bus 7.
        cJSON_AddStringToObject(persistent, "alias", ("Sync" + std::to_string(i)).c_str());
        cJSON_AddNumberToObject(persistent, "device_id", 0x5B51);
        cJSON* runtime = cJSON_CreateObject();
        cJSON_AddNumberToObject(runtime, "pci_bus", i);
        cJSON_AddTrueToObject(runtime, "is_present");
        source.addDevice(token.c_str(), persistent, runtime);
    }
    // The pointer to const lets the readers call const members only, and the copy is complete
    // before the first thread starts.
    const std::unique_ptr<const ConfigurationData> snapshot(source.clone());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run; the snapshot and
        // the counter outlive the joined threads, so references do.
        readers.emplace_back([&snapshot, &mismatches, t] {
            for (int round = 0; round < 50; ++round) {
                // The factory's scan: alias, then the PCI location.
                for (const auto& [token, entry] : snapshot->entries()) {
                    // Index 1 reaches the persistent object that holds the alias, index 0 the
                    // runtime object that holds pci_bus.
                    const std::string alias = qxjsonconfig::getEntryString(*entry, "alias", 1);
                    const uint32_t bus = qxjsonconfig::getJsonUint32(entry->getJson(0), "pci_bus");
                    if (alias != "Sync" + std::to_string(bus)) {
                        ++mismatches;
                    }
                }
                // The offset by t makes the four threads look up different devices in a round: in
                // round 38, thread 3 takes 41 % 40 = 1.
                const int i = (round + t) % kDevices;
                const qxjsonconfig::DeviceEntry* found = snapshot->find(("PCI:VEN_" + std::to_string(i)).c_str());
                // The null test comes first, so a failed lookup counts as a mismatch instead of
                // being dereferenced.
                if (found == nullptr ||
                    qxjsonconfig::getJsonUint32(found->getJson(0), "pci_bus") != static_cast<uint32_t>(i) ||
                    cJSON_GetArraySize(snapshot->getJson(1)) != kDevices) {
                    ++mismatches;
                }
            }
        });
    }
    // Destroying a joinable std::thread ends the program, and the total is final only once all
    // readers are done.
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
