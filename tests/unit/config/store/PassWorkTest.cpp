// What one load-merge-save pass costs in look-ups of JSON members by name:
// the library's calls of the JSON dependency's look-ups come here first,
// and each counts the members a walk of its object may visit before it
// makes the real call. A pass whose cost grows no faster than its devices
// makes no such walk of the whole configuration per device.
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/TempDir.h"
#include "unit/config/store/GenericProviders.h"

namespace {

// Members the look-ups of the pass may have visited; counted while on.
bool counting = false;
std::size_t visited = 0;

void count(const cJSON* object)
{
    if (counting && object != nullptr) {
        for (const cJSON* member = object->child; member != nullptr; member = member->next) {
            ++visited;
        }
    }
}

template <class Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

cJSON* cJSON_GetObjectItem(const cJSON* object, const char* name)
{
    static const auto call = real<cJSON* (*)(const cJSON*, const char*)>("cJSON_GetObjectItem");
    count(object);
    return call(object, name);
}

cJSON* cJSON_GetObjectItemCaseSensitive(const cJSON* object, const char* name)
{
    static const auto call = real<cJSON* (*)(const cJSON*, const char*)>("cJSON_GetObjectItemCaseSensitive");
    count(object);
    return call(object, name);
}

void cJSON_DeleteItemFromObjectCaseSensitive(cJSON* object, const char* name)
{
    static const auto call = real<void (*)(cJSON*, const char*)>("cJSON_DeleteItemFromObjectCaseSensitive");
    count(object);
    call(object, name);
}

}  // extern "C"

namespace {

using configtest::FakeDevice;

FakeDevice device(const std::string& token)
{
    FakeDevice d;
    d.token = token;
    d.strings = {{"serialNumber", token}};
    d.interfacePath = "/dev/" + token;
    return d;
}

class PassWork : public testing::Test {
protected:
    // The members visited by a pass over a file that holds `devices`
    // devices, each seen again, while as many new ones come, and by the
    // copy of what it merged.
    std::size_t visitedByAPass(int devices)
    {
        configtest::TempDir folder;
        const std::string path = folder.file("tamsa.config");
        std::string stored = R"({"version":1,"devices":{)";
        std::vector<FakeDevice> found;
        for (int i = 0; i < devices; ++i) {
            const std::string token = "PCI:stored" + std::to_string(i);
            stored += (i == 0 ? "\"" : ",\"") + token + R"(":{"alias":"Sync)" + std::to_string(2 * i + 1) + "\"}";
            found.push_back(device(token));
            found.push_back(device("PCI:new" + std::to_string(i)));
        }
        std::ofstream(path, std::ios::binary) << stored << "}}";

        qxjsonconfig::LockableFile file(path.c_str(), true);
        configtest::FakeDeviceIterator iterator(std::move(found));
        visited = 0;
        counting = true;
        std::unique_ptr<qxjsonconfig::ConfigurationData> merged;
        {
            qxjsonconfig::Configuration configuration(file, iterator, providers_);
            merged.reset(configuration.getData().clone());
        }
        counting = false;
        EXPECT_EQ(merged->entries().size(), static_cast<std::size_t>(2 * devices));
        // The new devices took the even numbers, in turn.
        EXPECT_EQ(qxjsonconfig::getEntryString(*merged->find(("PCI:new" + std::to_string(devices - 1)).c_str()),
                                               "alias", 1),
                  "Sync" + std::to_string(2 * devices));
        return visited;
    }

    // The members visited by a pass that changes nothing, over a file that
    // a first pass made of `devices` devices, each seen again as it was:
    // its save compares what it merged with what the file holds, and
    // writes nothing.
    std::size_t visitedByAnUnchangedPass(int devices)
    {
        configtest::TempDir folder;
        const std::string path = folder.file("tamsa.config");
        std::vector<FakeDevice> found;
        for (int i = 0; i < devices; ++i) {
            found.push_back(device("PCI:device" + std::to_string(i)));
        }
        const auto pass = [&] {
            qxjsonconfig::LockableFile file(path.c_str(), true);
            configtest::FakeDeviceIterator iterator(found);
            qxjsonconfig::Configuration configuration(file, iterator, providers_);
        };
        pass();
        const std::string made = text(path);
        visited = 0;
        counting = true;
        pass();
        counting = false;
        EXPECT_EQ(text(path), made);
        return visited;
    }

    static std::string text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    configtest::GenericProviders providers_;
};

// Twice the devices cost at most twice the look-ups, and some: a walk of
// the configuration per device would cost four times.
TEST_F(PassWork, TheLookUpsOfAPassGrowNoFasterThanItsDevices)
{
    const std::size_t some = visitedByAPass(100);
    const std::size_t twice = visitedByAPass(200);
    EXPECT_GT(some, 0u);
    EXPECT_LE(twice, 2 * some + some / 4) << some << " members visited for 200 devices, " << twice << " for 400";
}

// The same for a pass that merges what the file holds: its comparison finds
// each member of the one in the other without a walk per member.
TEST_F(PassWork, TheComparisonOfAnUnchangedPassGrowsNoFasterThanItsDevices)
{
    const std::size_t some = visitedByAnUnchangedPass(100);
    const std::size_t twice = visitedByAnUnchangedPass(200);
    EXPECT_GT(some, 0u);
    EXPECT_LE(twice, 2 * some + some / 4) << some << " members visited for 100 devices, " << twice << " for 200";
}

}  // namespace
