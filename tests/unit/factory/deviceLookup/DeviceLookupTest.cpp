// The device lookup on configurations built in memory: matching by alias
// and by PXI descriptor, and the passes over a scripted cache, including
// other threads dropping or refilling it between the passes.
#include "factory/DeviceLookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/Session.h"
#include "config/ConfigurationData.h"
#include "config/DeviceEntry.h"
#include "config/DeviceIteratorInterface.h"
#include "config/LockableFile.h"
#include "factory/ConfigurationCache.h"
#include "support/Exception.h"
#include "support/qxsdbg.h"
#include "tamsa.h"
#include "unit/config/LineCapture.h"

namespace {

using qxjsonconfig::ConfigurationData;
using tamsa::ConfigurationSnapshot;

struct Device {
    std::string token;
    std::string aliasJson;  // the persistent "alias" member as JSON text; empty: none
    bool present = true;
    uint32_t deviceId = 0x5B51;
    uint32_t bus = 0, device = 0, function = 0;
    int32_t chassis = -1, slot = -1;
    // Enumerated in this build: it has a device-matching token and its PCI
    // location; otherwise the location is the placeholder the providers
    // write.
    bool enumerated = true;
    // The PCI bus and device a module was last enumerated at, which its
    // record keeps; -1: none kept.
    int64_t keptBus = -1, keptDevice = -1;
    // Who made the name of a simulated device's file, as the walk of an
    // enumerating build saw it; none: no file of the folder. Root's unless
    // given.
    std::optional<uid_t> maker = 0;
    // The owner the record says its file has, which anyone who may write the
    // file may write; -1: none.
    int64_t storedOwner = -1;
};

Device fake(const std::string& stem, const std::string& alias) {
    return {"FAKE:TAMSA:" + stem, '"' + alias + '"'};
}

ConfigurationSnapshot snapshotOf(const std::vector<Device>& devices) {
    auto data = std::make_shared<ConfigurationData>();
    for (const Device& d : devices) {
        cJSON* persistent = cJSON_CreateObject();
        if (!d.aliasJson.empty()) {
            cJSON_AddItemToObject(persistent, "alias", cJSON_Parse(d.aliasJson.c_str()));
        }
        cJSON_AddNumberToObject(persistent, "device_id", d.deviceId);
        cJSON_AddStringToObject(persistent, "serial_number", "1A2B");
        cJSON_AddNumberToObject(persistent, "pxi_chassis_number", d.chassis);
        cJSON_AddNumberToObject(persistent, "pxi_slot_number", d.slot);
        if (d.keptBus >= 0) {
            cJSON_AddNumberToObject(persistent, "pci_bus_number", static_cast<double>(d.keptBus));
            cJSON_AddNumberToObject(persistent, "pci_device_number", static_cast<double>(d.keptDevice));
        }
        if (d.storedOwner >= 0) {
            cJSON_AddNumberToObject(persistent, "file_owner", static_cast<double>(d.storedOwner));
        }
        cJSON* runtime = cJSON_CreateObject();
        cJSON_AddBoolToObject(runtime, "is_present", d.present);
        if (d.enumerated && d.maker && d.token.rfind("FAKE:TAMSA:", 0) == 0) {
            cJSON_AddNumberToObject(runtime, "file_maker", *d.maker);
        }
        cJSON_AddStringToObject(runtime, "device_matching_token", d.enumerated ? d.token.c_str() : "");
        cJSON_AddNumberToObject(runtime, "pci_bus", d.bus);
        cJSON_AddNumberToObject(runtime, "pci_device", d.device);
        cJSON_AddNumberToObject(runtime, "pci_function", d.function);
        data->addDevice(d.token.c_str(), persistent, runtime);
    }
    return data;
}

// The token of the entry the name finds, "" for none.
std::string found(const ConfigurationSnapshot& snapshot, const char* name) {
    const qxjsonconfig::DeviceEntry* entry = tamsa::findConfiguredDevice(*snapshot, name);
    return entry != nullptr ? entry->getToken() : std::string();
}

// A name and the token of the entry it must find, "" for none.
struct Lookup {
    const char* name;
    const char* token;
};

void expectFinds(const ConfigurationSnapshot& snapshot, std::initializer_list<Lookup> lookups) {
    for (const Lookup& l : lookups) {
        EXPECT_EQ(found(snapshot, l.name), l.token) << '"' << l.name << '"';
    }
}

// The debug lines captured, in order, end in these.
void expectTold(const std::vector<std::string>& told) {
    const auto& lines = configtest::LineCapture::lines();
    ASSERT_EQ(lines.size(), told.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_THAT(lines[i], testing::HasSubstr("] " + told[i])) << i;
    }
}

int32_t codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const qxerr::ExceptionBase& e) {
        return e.status.code;
    }
    return 0;
}

TEST(FindConfiguredDevice, AliasesMatchIgnoringAsciiCaseInTokenOrder) {
    const auto snapshot = snapshotOf({fake("b", "Sync1"), fake("a", "SYNC1"), fake("c", "Board_7"), fake("d", "")});
    expectFinds(snapshot, {
        // Both match; the token that sorts first wins.
        {"sync1", "FAKE:TAMSA:a"},
        {"board_7", "FAKE:TAMSA:c"},
        {"BOARD_7", "FAKE:TAMSA:c"},
        {"Sync1 ", ""},
        {"Sync", ""},
        {"Board_8", ""},
        // An empty alias matches the empty name only.
        {"", "FAKE:TAMSA:d"},
    });
}

TEST(FindConfiguredDevice, DescriptorsMatchTheRuntimePciLocationInTokenOrder) {
    const auto snapshot = snapshotOf({
        {"PCI:b", "\"B\"", true, 0x5A31, 3, 14, 1},
        {"PCI:a", "\"A\"", true, 0x5A31, 3, 14, 1},
        {"PCI:z", "\"Z\"", true, 0x5A31, 0, 0, 0},
        // Named like a descriptor: the alias comes first.
        {"PCI:y", "\"PXI0::0-0::INSTR\"", true, 0x5A31, 9, 9, 0},
    });
    expectFinds(snapshot, {
        {"PXI0::3-14.1::INSTR", "PCI:a"},
        {"PXI3::14::1::INSTR", "PCI:a"},
        {"PCI0::3-14.1", "PCI:a"},
        {"PXI0::3-14.2::INSTR", ""},
        {"pxi0::0-0::instr", "PCI:y"},
        {"PXI0::0-0.0::INSTR", "PCI:z"},
        {"PXI1::3-14.1::INSTR", ""},
        {"PXI0::3-14.1::INSTR ", ""},
    });
}

// Devices that are not enumerated now keep their stored chassis and slot
// and carry the placeholder PCI location 0/0/0; a simulated one whose file
// the build did not read answers no descriptor.
TEST(FindConfiguredDevice, DescriptorsFindOnlyTheDeviceTheyName) {
    const auto snapshot = snapshotOf({
        // Simulated, so present without its file; sorts first.
        {"FAKE:TAMSA:kept", "\"Kept\"", true, 0x5B51, 0, 0, 0, 2, 8, false},
        {"PCI:a", "\"A\"", true, 0x5A31, 0, 0, 0, 1, 4},
        {"PCI:b", "\"B\"", true, 0x5A31, 0, 5, 1, 1, 4},
        {"PCI:c", "\"C\"", true, 0x5A31, 0, 6, 0, 2, 3},
        // Not present.
        {"PCI:d", "\"D\"", false, 0x5A31, 0, 0, 0, 2, 3, false},
        {"PCI:e", "\"E\"", true, 0x5A31, 0, 7, 0, 2, 3},
    });
    expectFinds(snapshot, {
        // A PCI location is matched only where a device was enumerated.
        {"PXI0::0-0::INSTR", "PCI:a"},
        {"PXI0::0::INSTR", "PCI:a"},
        {"PXI0::0-5.1", "PCI:b"},
        // Chassis, slot and the function, 0 unless given.
        {"PXI0::CHASSIS1::SLOT4::INSTR", "PCI:a"},
        {"PXI0::CHASSIS1::SLOT4::FUNC1", "PCI:b"},
        {"PXI0::CHASSIS1::SLOT4::FUNC2", ""},
        {"PXI0::CHASSIS1::SLOT5", ""},
        {"PXI0::CHASSIS9::SLOT17", ""},
        {"PXI0::CHASSIS2::SLOT8", ""},
        {"PXI0::CHASSIS2::SLOT3", "PCI:c"},
        // The index counts the present devices of the slot in token order.
        {"PXI0::CHASSIS1::SLOT4::INDEX1", "PCI:b"},
        {"PXI0::chassis2::slot8::index0", ""},
        {"PXI0::chassis2::slot3::index0", "PCI:c"},
        {"PXI0::chassis2::slot3::index1", "PCI:e"},
        {"PXI0::chassis2::slot3::index2", ""},
        {"PXI0::chassis2::slot3::index7", ""},
        // No single device.
        {"PXI0::MEMACC", ""},
        {"PXI0::2::BACKPLANE", ""},
        {"PXI0::5::BACKPLANE", ""},
        {"PXI0::1,2.3", ""},
    });
}

// A simulated device's file, or the file's record of one, says where it
// stands: it never takes the place (bus and device, chassis and slot) of a
// device enumerated now. The descriptor opens that device, and one line of
// the process names each simulated device passed over and its file.
TEST(FindConfiguredDevice, ASimulatedDeviceNeverTakesThePlaceOfADeviceThatIsThere) {
    const auto snapshot = snapshotOf({
        {"FAKE:TAMSA:a", "\"A\"", true, 0x5B51, 6, 0, 0, 1, 4},
        {"FAKE:TAMSA:b", "\"B\"", true, 0x5B51, 3, 14, 0},
        {"FAKE:TAMSA:c", "\"C\"", true, 0x5B51, 9, 0, 0, 2, 5},
        // At a free device of Going's bus.
        {"FAKE:TAMSA:d", "\"D\"", true, 0x5B51, 6, 1, 0},
        // Its file gone, present as the file holds it simulated: its file
        // read by no build, it answers no descriptor.
        {"FAKE:TAMSA:kept", "\"Kept\"", true, 0x5B51, 0, 0, 0, 1, 4, false},
        {"PCI:going", "\"Going\"", true, 0x5A31, 6, 0, 0, 1, 4},
        {"PCI:router", "\"Router\"", true, 0x5A31, 3, 14, 1},
        // Not there now: its place is its own all the same.
        {"PCI:gone", "\"Gone\"", false, 0x5A31, 0, 0, 0, 2, 5, false},
        // Held present by the file, though not enumerated.
        {"PCI:stored", "\"Stored\"", true, 0x5A31, 0, 0, 0, 1, 4, false},
    });
    configtest::LineCapture capture;
    expectFinds(snapshot, {
        {"PXI0::6-0::INSTR", "PCI:going"},
        {"PXI0::6-0::INSTR", "PCI:going"},
        {"PXI0::3-14.1::INSTR", "PCI:router"},
        // The place is the bus and device, whatever the function.
        {"PXI0::3-14::INSTR", ""},
        {"PXI0::9-0::INSTR", "FAKE:TAMSA:c"},
        {"PXI0::6-1::INSTR", "FAKE:TAMSA:d"},
        {"PXI0::CHASSIS1::SLOT4", "PCI:going"},
        {"PXI0::CHASSIS1::SLOT4::INDEX0", "PCI:going"},
        {"PXI0::CHASSIS1::SLOT4::INDEX1", ""},
        {"PXI0::CHASSIS2::SLOT5", ""},
        {"PXI0::CHASSIS2::SLOT5::INDEX0", ""},
        // Aliases are no place.
        {"a", "FAKE:TAMSA:a"},
        {"kept", "FAKE:TAMSA:kept"},
    });
    const std::string folder = qxjsonconfig::getConfigDirectory();
    const std::string placeHeld = ": a device that is really there holds its place, ";
    const std::vector<std::string> told = {
        "passing over the simulated device FAKE:TAMSA:a of " + folder + "/a.fake" + placeHeld + "bus 6, device 0",
        "passing over the simulated device FAKE:TAMSA:b of " + folder + "/b.fake" + placeHeld + "bus 3, device 14",
        "passing over the simulated device FAKE:TAMSA:a of " + folder + "/a.fake" + placeHeld + "chassis 1, slot 4",
        "passing over the simulated device PCI:stored of " + qxjsonconfig::getConfigFilePath() + placeHeld +
            "chassis 1, slot 4",
        "passing over the simulated device FAKE:TAMSA:c of " + folder + "/c.fake: a module that is away holds its " +
            "place, chassis 2, slot 5",
    };
    expectTold(told);
}

// A module's place is its own while it is away too: at the bus and
// device its record keeps, and at its stored chassis and slot, no
// simulated device answers the descriptor (a line says why), and the
// descriptor finds nothing; the device beside it on its bus is free. A
// record that keeps no bus and device (from before they were kept) holds
// its chassis and slot only; one the file alone holds present is no
// module's.
TEST(FindConfiguredDevice, AModulesPlaceStaysItsOwnWhileItIsAway) {
    Device going{"PCI:going", "\"Going\"", false, 0x5A31, 0, 0, 0, 1, 4, false, 6, 0};
    Device older{"PCI:older", "\"Older\"", false, 0x5A31, 0, 0, 0, 2, 3, false};
    Device heldByTheFile{"PCI:held", "\"Held\"", true, 0x5A31, 0, 0, 0, 3, 3, false, 8, 0};
    const auto snapshot = snapshotOf({
        {"FAKE:TAMSA:a", "\"A\"", true, 0x5B51, 6, 0, 0},
        {"FAKE:TAMSA:b", "\"B\"", true, 0x5B51, 6, 1, 0},
        // Records of simulated devices from before, at Going's slot and
        // Older's: no build read their files, and they answer no descriptor.
        {"FAKE:TAMSA:c", "\"C\"", true, 0x5B51, 0, 0, 0, 1, 4, false},
        {"FAKE:TAMSA:d", "\"D\"", true, 0x5B51, 0, 0, 0, 2, 3, false},
        {"FAKE:TAMSA:e", "\"E\"", true, 0x5B51, 7, 0, 0},
        {"FAKE:TAMSA:f", "\"F\"", true, 0x5B51, 8, 0, 0, 3, 3},
        going,
        older,
        heldByTheFile,
    });
    configtest::LineCapture capture;
    expectFinds(snapshot, {
        {"PXI0::6-0::INSTR", ""},
        {"PXI6::0::INSTR", ""},
        {"PXI0::CHASSIS1::SLOT4", ""},
        {"PXI0::CHASSIS1::SLOT4::INDEX0", ""},
        {"PXI0::CHASSIS2::SLOT3", ""},
        {"PXI0::6-1::INSTR", "FAKE:TAMSA:b"},
        {"PXI0::7-0::INSTR", "FAKE:TAMSA:e"},
        {"PXI0::8-0::INSTR", "FAKE:TAMSA:f"},
        {"PXI0::CHASSIS3::SLOT3::INDEX0", "FAKE:TAMSA:f"},
        {"a", "FAKE:TAMSA:a"},
    });
    const std::string folder = qxjsonconfig::getConfigDirectory();
    const std::string away = ": a module that is away holds its place, ";
    const std::vector<std::string> told = {
        "passing over the simulated device FAKE:TAMSA:a of " + folder + "/a.fake" + away + "bus 6, device 0",
    };
    expectTold(told);
}

// Another user's simulated device, as the walk of this process's build saw
// its file (a name others may have made among them), opens by its alias
// alone: no descriptor of a place finds it, by bus and device or by chassis
// and slot, wherever its file puts it and whatever owner its record claims;
// nor does one whose file the build did not read. Root's and this process's
// user's open by their place where no module holds it.
TEST(FindConfiguredDevice, AnotherUsersSimulatedDeviceOpensByItsAliasAlone) {
    const uid_t other = geteuid() == 1000 ? 1001 : 1000;
    Device others{"FAKE:TAMSA:a", "\"A\"", true, 0x5B51, 6, 0, 0};
    others.maker = other;
    others.storedOwner = 0;
    Device unknown{"FAKE:TAMSA:b", "\"B\"", true, 0x5B51, 7, 0, 0};
    unknown.maker = qxjsonconfig::kUnknownMaker;
    Device noFile{"FAKE:TAMSA:c", "\"C\"", true, 0x5B51, 8, 0, 0};
    noFile.maker = std::nullopt;
    noFile.storedOwner = geteuid();
    // Not read by this build: its record, which anyone may write, puts it
    // in a slot.
    Device unread{"FAKE:TAMSA:d", "\"D\"", true, 0x5B51, 0, 0, 0, 1, 4, false};
    unread.storedOwner = 0;
    Device own{"FAKE:TAMSA:e", "\"E\"", true, 0x5B51, 9, 0, 0};
    own.maker = geteuid();
    const auto snapshot = snapshotOf({
        others, unknown, noFile, unread, own,
        {"FAKE:TAMSA:f", "\"F\"", true, 0x5B51, 10, 0, 0},
    });
    configtest::LineCapture capture;
    expectFinds(snapshot, {
        {"PXI0::6-0::INSTR", ""},
        {"PXI6::0::INSTR", ""},
        {"PXI0::7-0::INSTR", ""},
        {"PXI0::8-0::INSTR", ""},
        {"PXI0::0-0::INSTR", ""},
        {"PXI0::CHASSIS1::SLOT4", ""},
        {"PXI0::CHASSIS1::SLOT4::INDEX0", ""},
        {"PXI0::9-0::INSTR", "FAKE:TAMSA:e"},
        {"PXI0::10-0::INSTR", "FAKE:TAMSA:f"},
        {"a", "FAKE:TAMSA:a"},
        {"b", "FAKE:TAMSA:b"},
        {"c", "FAKE:TAMSA:c"},
        {"d", "FAKE:TAMSA:d"},
    });
    expectTold({});
}

// A module holds its place whatever its alias: one whose alias is no text
// is found by no name, and no simulated device at its place is found in
// its stead.
TEST(FindConfiguredDevice, AModuleHoldsItsPlaceWhateverItsAlias) {
    const auto snapshot = snapshotOf({
        {"FAKE:TAMSA:a", "\"A\"", true, 0x5B51, 6, 0, 0},
        {"FAKE:TAMSA:b", "\"B\"", true, 0x5B51, 3, 0, 0},
        {"FAKE:TAMSA:c", "\"C\"", true, 0x5B51, 0, 0, 0, 1, 4, false},
        {"PCI:a", "5", true, 0x5A31, 6, 0, 0},
        {"PCI:b", "", true, 0x5A31, 3, 0, 0, 1, 4},
    });
    configtest::LineCapture capture;
    expectFinds(snapshot, {
        {"PXI0::6-0::INSTR", ""},
        {"PXI0::3-0::INSTR", ""},
        {"PXI0::CHASSIS1::SLOT4", ""},
        {"A", "FAKE:TAMSA:a"},
    });
}

// What the file holds is anyone's: an entry whose alias is missing or no
// text is found by no name, alias or descriptor (its session reads the
// alias), and the search goes on past it.
TEST(FindConfiguredDevice, AnEntryWhoseAliasIsNoTextIsFoundByNoName) {
    const auto snapshot = snapshotOf({
        {"FAKE:TAMSA:a", "7"},
        {"FAKE:TAMSA:b", ""},
        {"FAKE:TAMSA:c", "null"},
        {"FAKE:TAMSA:d", "[\"Sync1\"]"},
        fake("e", "Sync1"),
        {"PCI:a", "5", true, 0x5A31, 6, 0, 0, 1, 4},
        {"PCI:b", "{}", true, 0x5A31, 3, 0, 0},
        {"PCI:c", "\"C\"", true, 0x5A31, 3, 0, 0, 1, 4},
    });
    expectFinds(snapshot, {
        {"7", ""},
        {"", ""},
        {"null", ""},
        {"Sync1", "FAKE:TAMSA:e"},
        {"5", ""},
        {"PXI0::6-0::INSTR", ""},
        {"PXI0::3-0::INSTR", "PCI:c"},
        {"PXI0::CHASSIS1::SLOT4", "PCI:c"},
        {"PXI0::CHASSIS1::SLOT4::INDEX0", ""},
        {"PXI0::CHASSIS1::SLOT4::INDEX1", "PCI:c"},
        {"C", "PCI:c"},
    });
}

TEST(FindConfiguredDevice, AMemberTheMergeWritesMissingOrMistypedFailsTheSearch) {
    // Every visited entry's whole location is read.
    const auto snapshot = snapshotOf({{"PCI:a", "\"A\"", true, 0x5A31, 5, 0, 0}, {"PCI:b", "\"B\"", true, 0x5A31, 3, 0, 0}});
    cJSON_DeleteItemFromObject(snapshot->entries().begin()->second->getJson(0), "pci_function");
    EXPECT_EQ(codeOf([&] { found(snapshot, "PXI0::3-0::INSTR"); }), -52006);
    // A name that is no descriptor reads no location.
    EXPECT_EQ(codeOf([&] { found(snapshot, "nothing"); }), 0);

    // Stored chassis numbers are read as numbers.
    const auto textChassis = snapshotOf({{"PCI:a", "\"A\"", true, 0x5A31, 5, 0, 0, 1, 4}});
    cJSON_ReplaceItemInObject(textChassis->entries().begin()->second->getJson(1), "pxi_chassis_number",
                              cJSON_CreateString("1"));
    EXPECT_EQ(codeOf([&] { found(textChassis, "PXI0::CHASSIS1::SLOT4"); }), -52004);
}

// A cache over a list of snapshots that builds hand out in turn; the hooks
// stand for other threads acting between the lookup's steps.
class ScriptedCache : public tamsa::ConfigurationCache {
public:
    explicit ScriptedCache(std::vector<ConfigurationSnapshot> builds) : builds_(std::move(builds)) {}

    tamsa::ConfigurationSnapshot take(bool& builtHere) override {
        ++takes;
        builtHere = false;
        if (!slot) {
            slot = builds_.at(built++);
            builtHere = true;
        }
        tamsa::ConfigurationSnapshot taken = slot;
        if (afterTake) {
            afterTake();
        }
        return taken;
    }
    void drop() override {
        ++drops;
        slot.reset();
        if (afterDrop) {
            afterDrop();
        }
    }

    tamsa::ConfigurationSnapshot slot;
    std::size_t built = 0;
    int takes = 0;
    int drops = 0;
    std::function<void()> afterTake;
    std::function<void()> afterDrop;

private:
    std::vector<ConfigurationSnapshot> builds_;
};

class OpenConfiguredDevice : public testing::Test {
protected:
    // The print-only session prints its constructor and destructor.
    void SetUp() override {
        quiet = qxsdbg_settings.threshold;
        qxsdbg_settings.threshold = 0x7FFFFFFF;
    }
    void TearDown() override { qxsdbg_settings.threshold = quiet; }

    static int32_t open(const char* name, ScriptedCache& cache) {
        return codeOf([&] {
            EXPECT_NE(tamsa::openConfiguredDevice(name, cache), nullptr);
        });
    }

    int32_t quiet = 0;
};

TEST_F(OpenConfiguredDevice, AnUnknownNameOnAFilledCacheRebuildsOnce) {
    const auto rebuilt = snapshotOf({fake("a", "New")});
    ScriptedCache cache({rebuilt, rebuilt});
    cache.slot = snapshotOf({fake("b", "Old")});
    // Found by the rebuild.
    EXPECT_EQ(open("New", cache), 0);
    EXPECT_EQ(cache.drops, 1);
    EXPECT_EQ(cache.built, 1u);

    // The cache the last call built is an older one for this call.
    EXPECT_EQ(open("Other", cache), tamsaerr_deviceNotFound);
    EXPECT_EQ(cache.takes, 4);
    EXPECT_EQ(cache.drops, 2);
    EXPECT_EQ(cache.built, 2u);
}

TEST_F(OpenConfiguredDevice, AnUnknownNameOnAnEmptyCacheBuildsOnceAndNeverRebuilds) {
    ScriptedCache cache({snapshotOf({fake("a", "A")})});
    EXPECT_EQ(open("Other", cache), tamsaerr_deviceNotFound);
    EXPECT_EQ(cache.takes, 1);
    EXPECT_EQ(cache.drops, 0);
}

TEST_F(OpenConfiguredDevice, AMatchThatIsNotPresentIsAnUnknownName) {
    Device absent = fake("a", "A");
    absent.present = false;
    ScriptedCache cache({snapshotOf({absent})});
    cache.slot = snapshotOf({absent});
    EXPECT_EQ(open("A", cache), tamsaerr_deviceNotFound);
    EXPECT_EQ(cache.takes, 2);
    EXPECT_EQ(cache.drops, 1);
}

// A module's record that the file holds present ("simulated") though the
// module is not enumerated has no node to open: whatever its id, it is not
// found, after the rebuild that finds it no more there than before.
TEST_F(OpenConfiguredDevice, AModuleThatIsNotEnumeratedIsNotFoundWhateverItsRecordSays) {
    for (const uint32_t deviceId : {0x5A31u, 0x5A32u, 0x5B51u, 0x5B52u}) {
        SCOPED_TRACE(deviceId);
        const Device held{"PCI:held", "\"Held\"", true, deviceId, 0, 0, 0, -1, -1, false};
        ScriptedCache cache({snapshotOf({held})});
        cache.slot = snapshotOf({held});
        EXPECT_EQ(open("Held", cache), tamsaerr_deviceNotFound);
        EXPECT_EQ(cache.drops, 1);
        EXPECT_EQ(cache.built, 1u);
    }
}

TEST_F(OpenConfiguredDevice, TwoPassesAtMostWhenAnotherThreadRefillsTheCacheInBetween) {
    // After the drop another thread builds the cache before this call's
    // second pass, which then did not build it: that pass is the last all
    // the same.
    ScriptedCache cache({});
    cache.slot = snapshotOf({fake("a", "A")});
    cache.afterDrop = [&] { cache.slot = snapshotOf({fake("a", "A")}); };
    EXPECT_EQ(open("Other", cache), tamsaerr_deviceNotFound);
    EXPECT_EQ(cache.takes, 2);
    EXPECT_EQ(cache.drops, 1);
}

TEST_F(OpenConfiguredDevice, ADeviceOpensFromASnapshotThatAnotherThreadDroppedMeanwhile) {
    ScriptedCache cache({});
    cache.slot = snapshotOf({fake("a", "A")});
    // The lookup's snapshot outlives the cache's reference to it.
    cache.afterTake = [&] { cache.slot.reset(); };
    EXPECT_EQ(open("A", cache), 0);
    EXPECT_EQ(cache.drops, 0);
}

TEST_F(OpenConfiguredDevice, RefusalsAndReadFailuresEndTheCallWithoutARebuild) {
    Device otherId{"PCI:a", "\"Board\"", true, 0x1234};
    Device noDeviceId = fake("b", "NoId");
    const auto withoutId = snapshotOf({noDeviceId});
    cJSON_DeleteItemFromObject(withoutId->entries().begin()->second->getJson(1), "device_id");
    Device presenceText = fake("c", "Text");
    const auto textPresence = snapshotOf({presenceText});
    cJSON_ReplaceItemInObject(textPresence->entries().begin()->second->getJson(0), "is_present",
                              cJSON_CreateString("yes"));
    struct Case {
        const char* name;
        ConfigurationSnapshot snapshot;
        int32_t code;
    };
    const Case cases[] = {
        {"Board", snapshotOf({otherId}), tamsaerr_deviceNotFound},
        {"NoId", withoutId, -52006},
        {"Text", textPresence, -52004},
    };
    for (const Case& c : cases) {
        ScriptedCache cache({});
        cache.slot = c.snapshot;
        EXPECT_EQ(open(c.name, cache), c.code) << c.name;
        EXPECT_EQ(cache.drops, 0) << c.name;
    }
}

}  // namespace
