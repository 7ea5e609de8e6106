// Devices caught midway, through the built library, each open as root in a
// process of its own: a 220T or a 410 some of whose files are gone or not
// whole, as while the module comes or goes, a simulated-device file of
// another user's that lacks what a merge reads, and a record another user
// stored in the file in a shape the merge does not read. Each is left out
// of the pass with a debug line naming it, what the file holds of it stays
// as stored through the pass's save, no record is made of what was read of
// it, and every other device opens.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "Users.h"

namespace {

using namespace confige2e;

namespace fs = std::filesystem;

const char* const kGoing = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e4";
const char* const kDev1 = "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00";
const std::string kGoingDevice = "/proc/driver/qx/pxiGoing";
const std::string kGoingSaved = "/proc/driver/qx-saved";
const std::string kDev1Device = "/sys/class/simdevices/pci0000:00/0000:00:1c.0/0000:02:00.0";
const std::string kDev1Serial = "/sys/class/tamsa/tsync0/serial_number";
const std::string kOtherUsersFile = std::string(kConfigDirectory) + "/x.fake";
constexpr uid_t kUserId = 1000;
const char* const kDevices[] = {"Dev1", "Router", "Going", "Sim"};

// What the file holds of a device, compactly; "" where it holds nothing.
std::string storedRecord(const std::string& text, const char* token) {
    cJSON* document = cJSON_Parse(text.c_str());
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(document, "devices");
    const cJSON* record = cJSON_GetObjectItemCaseSensitive(devices, token);
    char* printed = record != nullptr ? cJSON_PrintUnformatted(record) : nullptr;
    const std::string compact = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(document);
    return compact;
}

// The tokens of the devices the file holds.
std::set<std::string> storedTokens(const std::string& text) {
    cJSON* document = cJSON_Parse(text.c_str());
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(document, "devices");
    std::set<std::string> tokens;
    for (const cJSON* record = devices != nullptr ? devices->child : nullptr; record != nullptr;
         record = record->next) {
        tokens.emplace(record->string);
    }
    cJSON_Delete(document);
    return tokens;
}

class CaughtMidway : public testing::Test {
protected:
    void SetUp() override {
        stored_ = readFile(kConfigFile);
        ASSERT_NE(storedRecord(stored_, kGoing), "");
        fs::copy(kGoingDevice, kGoingSaved, fs::copy_options::recursive);
        for (const std::string& file : dev1Files()) {
            dev1Files_[file] = readFile(file);
            ASSERT_NE(dev1Files_[file], "") << file;
        }
        // Every user may make entries in the folder, as in /tmp.
        ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
    }

    // The files of Dev1's sysfs entry, the PCI function's and its own.
    static std::vector<std::string> dev1Files() {
        std::vector<std::string> files{kDev1Serial};
        for (const char* name : {"vendor", "device", "subsystem_vendor", "subsystem_device", "config"}) {
            files.push_back(kDev1Device + "/" + name);
        }
        return files;
    }

    // The machine as the scenario makes it: Going and Dev1 whole, no file
    // of another user's, the stored file; whose record of Sim lacks its
    // serial number, so that every first pass saves.
    void putBack() {
        fs::remove_all(kGoingDevice);
        fs::copy(kGoingSaved, kGoingDevice, fs::copy_options::recursive);
        for (const auto& [file, content] : dev1Files_) {
            writeFile(file, content);
        }
        fs::remove(kOtherUsersFile);
        writeFile(kConfigFile, stored_);
    }

    // Each device but the one caught (of the stored token; none: nullptr)
    // opens as root, with the line that names what was left out and no
    // fatal one; the file was saved, keeps what the text it held before
    // held of the one caught and holds no device it did not hold before.
    void expectTheOthersOpen(const char* caught, const char* token, const std::string& line,
                             const std::string& before) {
        for (const char* name : kDevices) {
            if (caught != nullptr && strcmp(name, caught) == 0) {
                continue;
            }
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, VI_SUCCESS) << name << ": " << opened.errors;
            EXPECT_NE(opened.errors.find(line), std::string::npos) << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
        const std::string saved = readFile(kConfigFile);
        EXPECT_NE(saved, before);
        EXPECT_EQ(storedTokens(saved), storedTokens(before));
        if (token != nullptr) {
            EXPECT_EQ(storedRecord(saved, token), storedRecord(before, token));
        }
    }
    void expectTheOthersOpen(const char* caught, const char* token, const std::string& line) {
        expectTheOthersOpen(caught, token, line, stored_);
    }

    // The caught device is found by none of its names, and no open says
    // more than that it is not there.
    static void expectNotFound(const std::vector<const char*>& names) {
        for (const char* name : names) {
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
    }

    std::string stored_;
    std::map<std::string, std::string> dev1Files_;
};

// Some of Going's files are gone: it is not present, by its alias nor by
// its PCI location, until they are back.
TEST_F(CaughtMidway, A220tWhoseFilesAreHalfThereIsLeftOutAndTheOthersOpen) {
    const std::string interfacePath = kGoingDevice + "/deviceInterfaces/tamsa_tamsa\\0/interfacePath";
    const char* const goingNames[] = {"Going", "PXI0::6-0::INSTR"};
    const struct {
        const char* what;
        std::string gone;
        std::string line;  // how the line names it
    } cases[] = {
        {"its bus properties, of which its token is made", kGoingDevice + "/busProperties",
         "] device pxiGoing left out of this pass, what the file holds of it kept: failed with -52006: "},
        {"its slot path, the last piece of its token", kGoingDevice + "/busProperties/pciSlotPath",
         "] device pxiGoing left out of this pass"},
        {"its serial number", kGoingDevice + "/deviceProperties/serialNumber",
         std::string(kGoing) +
             " (pxiGoing) left out of this pass, what the file holds of it kept: failed with -52006: "},
        {"its interface path", interfacePath, std::string(kGoing) + " (pxiGoing) left out of this pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putBack();
        ASSERT_GT(fs::remove_all(c.gone), 0u);
        expectTheOthersOpen("Going", kGoing, c.line);
        expectNotFound({std::begin(goingNames), std::end(goingNames)});
    }
    putBack();
    for (const char* name : goingNames) {
        EXPECT_EQ(openAs(kRoot, name).status, VI_SUCCESS) << name;
    }
}

// A file of Dev1's sysfs entry is gone, or not what a whole board shows: it
// is not present, by its alias nor by its PCI location, until the file is
// back whole; no record is made under a token of what was read, and its
// stored serial number, which the selection file names, is kept.
TEST_F(CaughtMidway, A410WhoseFilesAreHalfThereIsLeftOutAndTheOthersOpen) {
    const char* const dev1Names[] = {"Dev1", "PXI0::2-0::INSTR"};
    const std::string line =
        "] device tsync0 left out of this pass, what the file holds of it kept: failed with -52006: ";
    const struct {
        std::string file;
        std::optional<std::string> content;  // none: the file is gone
    } cases[] = {
        {kDev1Device + "/vendor", std::nullopt},
        {kDev1Device + "/subsystem_vendor", std::nullopt},
        {kDev1Device + "/subsystem_device", std::nullopt},
        {kDev1Device + "/subsystem_device", ""},
        {kDev1Device + "/config", std::nullopt},
        {kDev1Device + "/config", std::string("\xcd\xab\x51\x5b\x06\x00\x10\x00", 8)},
        {kDev1Serial, std::nullopt},
        {kDev1Serial, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.content ? " not whole" : " gone"));
        putBack();
        if (c.content) {
            writeFile(c.file, *c.content);
        } else {
            ASSERT_TRUE(fs::remove(c.file));
        }
        expectTheOthersOpen("Dev1", kDev1, line);
        expectNotFound({std::begin(dev1Names), std::end(dev1Names)});
    }
    putBack();
    for (const char* name : dev1Names) {
        EXPECT_EQ(openAs(kRoot, name).status, VI_SUCCESS) << name;
    }
}

// Another user's simulated-device file beside Sim's, an object that lacks
// what the merge reads or holds what no provider takes: the device it
// describes is left out, and no record of it is made.
TEST_F(CaughtMidway, AnotherUsersSimulatedDeviceThatLacksWhatTheMergeReadsIsLeftOutAndTheOthersOpen) {
    const std::string complete = fakeDevice("F1000", 10);
    // The complete device with one member's value in place of another.
    const auto with = [&](const std::string& member, const std::string& value) {
        std::string text = complete;
        text.replace(text.find(member), member.size(), value);
        return text;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"an empty object", "{}"},
        {"a serial number that is no string", with(R"("serialNumber":"F1000")", R"("serialNumber":7)")},
        {"a link width beyond a signed 32-bit number",
         with(R"("pcieLinkWidth":1)", R"("pcieLinkWidth":4294967295)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putBack();
        ASSERT_TRUE(as(User{kUserId, {kUserId}}, [&] {
            writeFile(kOtherUsersFile, c.text);
            return readFile(kOtherUsersFile) == c.text;
        }));
        expectTheOthersOpen(nullptr, nullptr,
                            "] device FAKE:TAMSA:x left out of this pass, what the file holds of it kept: ");
    }
}

// The file's text with the record of the token changed by the edit.
std::string withRecord(const std::string& text, const char* token, const std::function<void(cJSON*&)>& edit) {
    cJSON* document = cJSON_Parse(text.c_str());
    cJSON* devices = cJSON_GetObjectItemCaseSensitive(document, "devices");
    cJSON* record = cJSON_DetachItemFromObjectCaseSensitive(devices, token);
    edit(record);
    cJSON_AddItemToObject(devices, token, record);
    char* printed = cJSON_Print(document);
    const std::string changed = printed;
    cJSON_free(printed);
    cJSON_Delete(document);
    return changed;
}

// A member of the record set to the JSON value.
std::function<void(cJSON*&)> setting(const char* member, const char* value) {
    return [=](cJSON*& record) {
        cJSON_DeleteItemFromObjectCaseSensitive(record, member);
        cJSON_AddItemToObject(record, member, cJSON_Parse(value));
    };
}

// The record replaced by the JSON value.
std::function<void(cJSON*&)> replacing(const char* value) {
    return [=](cJSON*& record) {
        cJSON_Delete(record);
        record = cJSON_Parse(value);
    };
}

// Another user writes into the file, which every user may write, a record
// of Going's that the merge cannot read: Going is left out and found by no
// name, with a line naming the file and its token; the record stays as the
// user wrote it through every save, and every other device opens, as root
// and as the user. A record whose alias is no text, of Going's or of a
// simulated device that is gone, is found by no name and fails no other.
TEST_F(CaughtMidway, AStoredRecordOfAnotherShapeFailsNoOtherDevice) {
    const std::string unread = std::string("] device ") + kGoing + " left out of this pass: its record in " +
                               kConfigFile + " cannot be read, and is kept as it is: ";
    const struct {
        const char* what;
        const char* token;
        std::function<void(cJSON*&)> edit;
        std::string line;
    } cases[] = {
        {"a device id that is no number", kGoing, setting("device_id", R"("x")"), unread},
        {"a slot number beyond 32 bits", kGoing, setting("pxi_slot_number", "1e30"), unread},
        {"a simulated flag that is no bool", kGoing, setting("simulated", R"("no")"), unread},
        {"a chassis number that is no number", kGoing, setting("pxi_chassis_number", R"("x")"), unread},
        {"a text", kGoing, replacing(R"("x")"), unread},
        {"an array", kGoing, replacing("[]"), unread},
        {"an alias that is no text", kGoing, setting("alias", "5"), ""},
        {"the alias of a simulated device that is gone, no text", "FAKE:TAMSA:gone",
         replacing(R"({"alias":5,"serial_number":"","simulated":true,"device_id":23377,"subsystem_id":18,)"
                   R"("pxi_chassis_number":-1,"pxi_slot_number":-1})"),
         ""},
    };
    // Sim's file is the user's device too.
    ASSERT_EQ(chmod((std::string(kConfigDirectory) + "/sim.fake").c_str(), 0666), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putBack();
        ASSERT_EQ(chmod(kConfigFile, 0666), 0);
        const std::string written = withRecord(stored_, c.token, c.edit);
        ASSERT_TRUE(as(User{kUserId, {kUserId}}, [&] {
            writeFile(kConfigFile, written);
            return readFile(kConfigFile) == written;
        }));
        expectTheOthersOpen(std::string(c.token) == kGoing ? "Going" : nullptr, c.token, c.line, written);
        EXPECT_EQ(storedRecord(readFile(kConfigFile), c.token), storedRecord(written, c.token));
        const Opened users = openAs(User{kUserId, {kUserId}}, "Sim");
        EXPECT_EQ(users.status, VI_SUCCESS) << users.errors;
        for (const char* name : {"Going", "PXI0::6-0::INSTR"}) {
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, std::string(c.token) == kGoing ? tamsaerr_deviceNotFound : VI_SUCCESS)
                << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
        EXPECT_EQ(storedRecord(readFile(kConfigFile), c.token), storedRecord(written, c.token));
    }
}

}  // namespace
