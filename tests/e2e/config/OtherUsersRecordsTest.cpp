// What the configuration file keeps of the devices of other users' files,
// through the built library, with the folder open to every user and the
// file open to every user's saves (mode 0666, as anyone who may write it
// may also write what it holds): which records a pass may drop, what every
// owner's gone devices may leave, how the devices left out of a pass are
// told, and which names open another user's simulated device.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConfigE2e.h"
#include "Users.h"

namespace {

using namespace confige2e;

namespace fs = std::filesystem;

constexpr uid_t kUserId = 1000;
constexpr uid_t kOtherId = 1001;
const User kUser{kUserId, {kUserId}};
const std::string kPrefix = "FAKE:TAMSA:";
// The 220T at PCI 0/0/0 and its device-interface entry, which the cases
// take away as while it is unplugged.
const char* const k220t = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";
const std::string k220tEntry = "/proc/driver/qx/pxiA";
const std::string k220tAside = "/proc/driver/qx-aside";

std::string fakePath(const std::string& stem) { return std::string(kConfigDirectory) + "/" + stem + ".fake"; }

// Complete simulated-device files of the user's, made as it would make
// them, at buses no module holds; false where one could not be made.
bool makeFilesAs(const User& user, const std::string& stem, int count, mode_t mode = 0644) {
    return as(user, [&] {
        for (int i = 0; i < count; ++i) {
            const std::string content = fakeDevice(stem + std::to_string(i), 20 + i % 200);
            const int fd = open(fakePath(stem + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                mode);
            if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
                close(fd) != 0) {
                return false;
            }
        }
        return true;
    });
}

std::size_t timesTold(const Opened& opened, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = opened.errors.find(line); at != std::string::npos; at = opened.errors.find(line, at + 1)) {
        ++count;
    }
    return count;
}

using Document = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The file's document, changed by the edit of its "devices" and written
// back by the user, as anyone who may write the file may.
bool editAsUser(const std::function<void(cJSON* devices)>& edit) {
    return as(kUser, [&] {
        Document document(cJSON_Parse(readFile(kConfigFile).c_str()), cJSON_Delete);
        cJSON* devices = cJSON_GetObjectItemCaseSensitive(document.get(), "devices");
        if (devices == nullptr) {
            return false;
        }
        edit(devices);
        char* text = cJSON_Print(document.get());
        if (text == nullptr) {
            return false;
        }
        writeFile(kConfigFile, text);
        cJSON_free(text);
        return true;
    });
}

// A record of a simulated device whose file is gone, as a pass stores it,
// with the owner it names (none: -1).
cJSON* goneRecord(int alias, long long owner) {
    cJSON* record = cJSON_CreateObject();
    cJSON_AddStringToObject(record, "alias", ("Gone" + std::to_string(alias)).c_str());
    cJSON_AddStringToObject(record, "serial_number", "");
    cJSON_AddFalseToObject(record, "simulated");
    if (owner >= 0) {
        cJSON_AddNumberToObject(record, "file_owner", static_cast<double>(owner));
    }
    cJSON_AddNumberToObject(record, "device_id", 23377);
    cJSON_AddNumberToObject(record, "subsystem_id", 18);
    cJSON_AddNumberToObject(record, "pxi_chassis_number", -1);
    cJSON_AddNumberToObject(record, "pxi_slot_number", -1);
    return record;
}

// Puts the records first in the file's order, as the oldest, in the order
// given; the others follow as they were.
void putFirst(cJSON* devices, const std::vector<std::pair<std::string, cJSON*>>& first) {
    std::vector<std::pair<std::string, cJSON*>> rest;
    while (devices->child != nullptr) {
        cJSON* record = cJSON_DetachItemViaPointer(devices, devices->child);
        rest.emplace_back(record->string, record);
    }
    for (const auto& records : {first, rest}) {
        for (const auto& [token, record] : records) {
            cJSON_AddItemToObject(devices, token.c_str(), record);
        }
    }
}

// How many of the tokens the prefix and 0 to count - 1 make the file
// holds; every one held is among the newest `newest` where given.
std::size_t keptOf(const std::map<std::string, std::string>& stored, const std::string& prefix, std::size_t count,
                   std::size_t newest = 0) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stored.count(prefix + std::to_string(i)) != 0) {
            ++kept;
            EXPECT_TRUE(newest == 0 || i + newest >= count) << prefix << i << " of the oldest kept";
        }
    }
    return kept;
}

class OtherUsersRecords : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chassis.loaded());
        ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
        // Root's first open saves the modules with their aliases; the one
        // after the change of mode brings the copy in step for every
        // user's saves.
        ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
        ASSERT_EQ(chmod(kConfigFile, 0666), 0);
        ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    }

    static Opened rootOpens(const std::vector<std::string>& names) {
        std::vector<std::string> command{CONFIG_OPEN_PROGRAM};
        command.insert(command.end(), names.begin(), names.end());
        return runOpener(command);
    }

    ChassisQuery chassis;
};

// The user records 100 simulated devices of its own files (mode 0644, as
// its umask makes them); another user's open, which may not write them and
// so reads none, keeps every record with its alias, and so does root's
// open that records 40 devices of its own: theirs get aliases of their
// own, and each of the user's still opens by its alias.
TEST_F(OtherUsersRecords, AnOpenKeepsTheRecordsOfTheFilesItPassesOver) {
    constexpr int kFiles = 100;
    ASSERT_TRUE(makeFilesAs(kUser, "u", kFiles));
    ASSERT_EQ(openAs(kUser, "no such device").status, tamsaerr_deviceNotFound);
    const std::map<std::string, std::string> recorded = aliases();
    ASSERT_EQ(keptOf(recorded, kPrefix + "u", kFiles), static_cast<std::size_t>(kFiles));

    const Opened other = openAs(User{kOtherId, {kOtherId}}, "no such device");
    EXPECT_EQ(other.status, tamsaerr_deviceNotFound) << other.errors;
    EXPECT_EQ(aliases(), recorded);

    for (int i = 0; i < 40; ++i) {
        writeFile(fakePath("r" + std::to_string(i)), fakeDevice("R" + std::to_string(i), 30));
    }
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    const std::map<std::string, std::string> after = aliases();
    std::set<std::string> usersAliases;
    for (int i = 0; i < kFiles; ++i) {
        const std::string token = kPrefix + "u" + std::to_string(i);
        EXPECT_EQ(after.count(token) != 0 ? after.at(token) : "", recorded.at(token)) << token;
        usersAliases.insert(recorded.at(token));
    }
    for (int i = 0; i < 40; ++i) {
        const std::string token = kPrefix + "r" + std::to_string(i);
        ASSERT_EQ(after.count(token), 1u) << token;
        EXPECT_EQ(usersAliases.count(after.at(token)), 0u) << token;
    }
    const Opened byAlias = openAs(kUser, recorded.at(kPrefix + "u0"));
    EXPECT_EQ(byAlias.status, VI_SUCCESS) << byAlias.errors;
}

// On a station upgraded from a version that stored no owner, with root's
// simulated device (its file of mode 0644, which the user may not write)
// older than 100 records of the user's removed files: the user's own open
// drops none of them, and root's device opens by its alias.
TEST_F(OtherUsersRecords, OnAnUpgradedStationAUsersOpenKeepsRootsDeviceWhoseFileIsThere) {
    writeFile(fakePath("sim"), fakeDevice("RSIM", 40));
    ASSERT_EQ(chmod(fakePath("sim").c_str(), 0644), 0);
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    const std::string sim = aliases()[kPrefix + "sim"];
    ASSERT_FALSE(sim.empty());
    constexpr int kOld = 100;
    ASSERT_TRUE(editAsUser([&](cJSON* devices) {
        // As that version saved them: no owner, Sim first.
        cJSON* simRecord = cJSON_DetachItemFromObjectCaseSensitive(devices, (kPrefix + "sim").c_str());
        std::vector<std::pair<std::string, cJSON*>> first{{kPrefix + "sim", simRecord}};
        for (int i = 0; i < kOld; ++i) {
            first.emplace_back(kPrefix + "old" + std::to_string(i), goneRecord(i, -1));
        }
        putFirst(devices, first);
        for (cJSON* record = devices->child; record != nullptr; record = record->next) {
            cJSON_DeleteItemFromObjectCaseSensitive(record, "file_owner");
        }
    }));
    ASSERT_EQ(storedDevices().front().token, kPrefix + "sim");

    const Opened usersOpen = openAs(kUser, "no such device");
    EXPECT_EQ(usersOpen.status, tamsaerr_deviceNotFound) << usersOpen.errors;
    const std::map<std::string, std::string> after = aliases();
    EXPECT_EQ(after.count(kPrefix + "sim") != 0 ? after.at(kPrefix + "sim") : "", sim);
    EXPECT_EQ(keptOf(after, kPrefix + "old", kOld), static_cast<std::size_t>(kOld));
    const Opened rootsOpen = rootOpens({sim});
    EXPECT_EQ(rootsOpen.status, VI_SUCCESS) << rootsOpen.errors;
}

// Records of gone devices that the user writes into the file: more of
// root's (as "file_owner" says) than root's bound, more of the user's own
// than its bound, and 100 of a third user's. The user's own open keeps the
// newest of root's and of its own up to each bound, and 64 of the third
// user's; root's open then keeps 64 of the two users' together. Neither
// keeps more than that, whoever saves.
TEST_F(OtherUsersRecords, EveryOwnersGoneRecordsAreBoundedWhoeverSaves) {
    constexpr std::size_t kRootsBound = 8192;
    constexpr std::size_t kOwnBound = 4096;
    constexpr std::size_t kOthersBound = 64;
    const std::size_t roots = kRootsBound + 50;
    const std::size_t own = kOwnBound + 50;
    constexpr std::size_t kThird = 100;
    ASSERT_TRUE(editAsUser([&](cJSON* devices) {
        int alias = 0;
        for (std::size_t i = 0; i < roots; ++i) {
            cJSON_AddItemToObject(devices, (kPrefix + "root" + std::to_string(i)).c_str(), goneRecord(++alias, 0));
        }
        for (std::size_t i = 0; i < own; ++i) {
            cJSON_AddItemToObject(devices, (kPrefix + "own" + std::to_string(i)).c_str(),
                                  goneRecord(++alias, kUserId));
        }
        for (std::size_t i = 0; i < kThird; ++i) {
            cJSON_AddItemToObject(devices, (kPrefix + "third" + std::to_string(i)).c_str(),
                                  goneRecord(++alias, kOtherId));
        }
    }));

    const Opened usersOpen = openAs(kUser, "no such device");
    EXPECT_EQ(usersOpen.status, tamsaerr_deviceNotFound) << usersOpen.errors;
    std::map<std::string, std::string> after = aliases();
    EXPECT_EQ(keptOf(after, kPrefix + "root", roots, kRootsBound), kRootsBound);
    EXPECT_EQ(keptOf(after, kPrefix + "own", own, kOwnBound), kOwnBound);
    EXPECT_EQ(keptOf(after, kPrefix + "third", kThird, kOthersBound), kOthersBound);

    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    after = aliases();
    EXPECT_EQ(keptOf(after, kPrefix + "root", roots, kRootsBound), kRootsBound);
    EXPECT_EQ(keptOf(after, kPrefix + "own", own, kOthersBound) + keptOf(after, kPrefix + "third", kThird, kOthersBound),
              kOthersBound);
    // The modules' records are all there, and the file some 2 MiB. Of
    // root's, the oldest went first: the stored simulated device whose file
    // is gone, which names no owner.
    EXPECT_EQ(after.count(k220t), 1u);
    EXPECT_EQ(after.count("FAKE:TAMSA:kept"), 0u);
    EXPECT_LT(fs::file_size(kConfigFile), 3u << 20);
}

// A thousand files of the user's that hold "{}", one whose serial number is
// no text and one whose link width is beyond a signed 32-bit number, and
// one of root's that holds "{}": root's first open tells the user's in one
// line for each reason, with the count, the first files, their owner, the
// folder and what the files lack in words, and root's in a line of its
// own; the next pass of the process tells none again. Every other device
// opens.
TEST_F(OtherUsersRecords, OtherUsersDevicesLeftOutForOneReasonAreToldInOneLineAPass) {
    ASSERT_TRUE(as(kUser, [] {
        for (int i = 0; i < 1000; ++i) {
            writeFile(fakePath("em" + std::to_string(i)), "{}");
        }
        const std::string complete = fakeDevice("F1000", 10);
        std::string text = complete;
        text.replace(text.find(R"("serialNumber":"F1000")"), 22, R"("serialNumber":7)");
        writeFile(fakePath("number"), text);
        text = complete;
        text.replace(text.find(R"("pcieLinkWidth":1)"), 17, R"("pcieLinkWidth":4294967295)");
        writeFile(fakePath("wide"), text);
        return true;
    }));
    writeFile(fakePath("mine"), "{}");

    const Opened opened = rootOpens({"no such device", "Kept", "no such device"});
    EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << opened.errors;
    EXPECT_EQ(timesTold(opened, "Kept: 0x"), 0u) << opened.errors;
    const std::string lacking = std::string("] 1000 devices left out of this pass, what the file holds of them kept: the "
                                            "simulated-device files in ") +
                                kConfigDirectory + " of other users: no serialNumber (";
    EXPECT_EQ(timesTold(opened, lacking), 1u) << opened.errors;
    const std::size_t at = opened.errors.find(lacking);
    const std::string line = opened.errors.substr(at, opened.errors.find('\n', at) - at);
    EXPECT_EQ(timesTold(Opened{VI_SUCCESS, line}, ".fake of user 1000"), 3u) << line;
    EXPECT_NE(line.find(".fake of user 1000 and 997 more)"), std::string::npos) << line;
    EXPECT_EQ(timesTold(opened, std::string("] device FAKE:TAMSA:number left out of this pass, what the file holds of "
                                            "it kept: the simulated-device file ") +
                                    kConfigDirectory + "/number.fake of user 1000: a serialNumber that is no text"),
              1u)
        << opened.errors;
    EXPECT_EQ(timesTold(opened, std::string("] device FAKE:TAMSA:wide left out of this pass, what the file holds of it "
                                            "kept: the simulated-device file ") +
                                    kConfigDirectory + "/wide.fake of user 1000: a number beyond what a device's "
                                                       "member holds"),
              1u)
        << opened.errors;
    EXPECT_EQ(timesTold(opened, "] device FAKE:TAMSA:mine left out of this pass, what the file holds of it kept: "
                                "failed with -52006: "),
              1u)
        << opened.errors;
    EXPECT_EQ(timesTold(opened, "left out of this pass"), 4u) << opened.errors;
    EXPECT_EQ(timesTold(opened, "FAKE:TAMSA:em"), 0u) << opened.errors;
}

// A module's record that the file holds "simulated", with an owner that is
// another user's, while the module is away, the oldest record of all and
// beside more gone records of that user's than the bound keeps: it is no
// simulated device's, and stays with its alias; the module opens by it
// once it is back.
TEST_F(OtherUsersRecords, AModulesRecordTheFileHoldsSimulatedIsNeverDropped) {
    const std::string alias = aliases()[k220t];
    ASSERT_FALSE(alias.empty());
    fs::rename(k220tEntry, k220tAside);
    constexpr int kGone = 100;
    ASSERT_TRUE(editAsUser([&](cJSON* devices) {
        cJSON* module = cJSON_DetachItemFromObjectCaseSensitive(devices, k220t);
        cJSON_ReplaceItemInObjectCaseSensitive(module, "simulated", cJSON_CreateTrue());
        cJSON_AddNumberToObject(module, "file_owner", kOtherId);
        putFirst(devices, {{k220t, module}});
        for (int i = 0; i < kGone; ++i) {
            cJSON_AddItemToObject(devices, (kPrefix + "g" + std::to_string(i)).c_str(), goneRecord(i, kOtherId));
        }
    }));
    ASSERT_EQ(storedDevices().front().token, k220t);

    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    const std::map<std::string, std::string> after = aliases();
    EXPECT_EQ(after.count(k220t) != 0 ? after.at(k220t) : "", alias);
    EXPECT_EQ(keptOf(after, kPrefix + "g", kGone, 64), 64u);

    fs::rename(k220tAside, k220tEntry);
    bool printOnly = true;
    EXPECT_EQ(openAndClose(alias.c_str(), printOnly), kOpenedPxie220t);
    EXPECT_FALSE(printOnly);
}

// While the 220T is away, its record says what anyone who may write the
// file makes it say of its place (another bus, the bus as text, or no bus
// and device, as an earlier version kept none): the user's simulated device
// at that place, whose record names root as its file's owner, answers none
// of root's descriptors of it, nor does one of the user's at a place no
// module holds, nor a stored simulated device whose file is gone at the
// chassis and slot its record claims. Each opens by its alias, and root's
// own simulated device by its place.
TEST_F(OtherUsersRecords, AnotherUsersSimulatedDeviceOpensByItsAliasAlone) {
    fs::rename(k220tEntry, k220tAside);
    ASSERT_TRUE(as(kUser, [] {
        writeFile(fakePath("a0"), fakeDevice("A0", 0));
        writeFile(fakePath("b"), fakeDevice("B", 9));
        return true;
    }));
    writeFile(fakePath("r"), fakeDevice("R", 11));
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    const struct {
        const char* what;
        std::function<void(cJSON* module)> edit;
    } cases[] = {
        {"another bus", [](cJSON* module) { cJSON_ReplaceItemInObjectCaseSensitive(module, "pci_bus_number",
                                                                                     cJSON_CreateNumber(9)); }},
        {"the bus as text",
         [](cJSON* module) {
             cJSON_ReplaceItemInObjectCaseSensitive(module, "pci_bus_number", cJSON_CreateString("0"));
         }},
        {"no bus and device",
         [](cJSON* module) {
             cJSON_DeleteItemFromObjectCaseSensitive(module, "pci_bus_number");
             cJSON_DeleteItemFromObjectCaseSensitive(module, "pci_device_number");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(editAsUser([&](cJSON* devices) {
            c.edit(cJSON_GetObjectItemCaseSensitive(devices, k220t));
            cJSON* a = cJSON_GetObjectItemCaseSensitive(devices, (kPrefix + "a0").c_str());
            cJSON_ReplaceItemInObjectCaseSensitive(a, "file_owner", cJSON_CreateNumber(0));
            cJSON* kept = cJSON_GetObjectItemCaseSensitive(devices, "FAKE:TAMSA:kept");
            cJSON_ReplaceItemInObjectCaseSensitive(kept, "pxi_chassis_number", cJSON_CreateNumber(7));
            cJSON_ReplaceItemInObjectCaseSensitive(kept, "pxi_slot_number", cJSON_CreateNumber(7));
        }));
        for (const char* descriptor :
             {"PXI0::0-0::INSTR", "PXI0::0::INSTR", "PXI0::9-0::INSTR", "PXI0::CHASSIS7::SLOT7::INSTR"}) {
            bool printOnly = true;
            EXPECT_EQ(openAndClose(descriptor, printOnly), tamsaerr_deviceNotFound) << descriptor;
            EXPECT_FALSE(printOnly) << descriptor;
        }
        const std::map<std::string, std::string> stored = aliases();
        for (const std::string& name :
             {stored.at(kPrefix + "a0"), stored.at(kPrefix + "b"), std::string("Kept"), std::string("PXI0::11-0::INSTR")}) {
            bool printOnly = false;
            EXPECT_EQ(openAndClose(name.c_str(), printOnly), VI_SUCCESS) << name;
            EXPECT_TRUE(printOnly) << name;
        }
    }
    fs::rename(k220tAside, k220tEntry);
}

}  // namespace
