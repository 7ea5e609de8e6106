// Devices caught midway, through the built library, each open as root in a
// process of its own: a 220T some of whose files are gone, as while the
// module comes or goes, a simulated-device file of another user's that
// lacks what a merge reads, and a record another user stored in the file
// in a shape the merge does not read. Each is left out of the pass with a
// debug line naming it, what the file holds of it stays as stored through
// the pass's save, and every other device opens.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ConfigE2e.h"
#include "Users.h"

namespace {

using namespace confige2e;

namespace fs = std::filesystem;

const char* const kGoing = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e4";
const std::string kGoingDevice = "/proc/driver/qx/pxiGoing";
const std::string kGoingSaved = "/proc/driver/qx-saved";
const std::string kOtherUsersFile = std::string(kConfigDirectory) + "/x.fake";
constexpr uid_t kUserId = 1000;
// The devices that are whole in every case.
const char* const kWhole[] = {"Dev1", "Router", "Sim"};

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

class CaughtMidway : public testing::Test {
protected:
    void SetUp() override {
        stored_ = readFile(kConfigFile);
        ASSERT_NE(storedRecord(stored_, kGoing), "");
        fs::copy(kGoingDevice, kGoingSaved, fs::copy_options::recursive);
        // Every user may make entries in the folder, as in /tmp.
        ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
    }

    // The machine as the scenario makes it: Going whole, no file of
    // another user's, the stored file; whose record of Sim lacks its serial
    // number, so that every first pass saves.
    void putBack() {
        fs::remove_all(kGoingDevice);
        fs::copy(kGoingSaved, kGoingDevice, fs::copy_options::recursive);
        fs::remove(kOtherUsersFile);
        writeFile(kConfigFile, stored_);
    }

    // Each whole device opens as root, with the line that names what was
    // left out (where there is one) and no fatal one; the file was saved
    // and keeps what the text it held before held of Going.
    void expectTheOthersOpen(const std::string& line, const std::string& before) {
        for (const char* name : kWhole) {
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, VI_SUCCESS) << name << ": " << opened.errors;
            EXPECT_NE(opened.errors.find(line), std::string::npos) << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
        const std::string saved = readFile(kConfigFile);
        EXPECT_NE(saved, before);
        EXPECT_EQ(storedRecord(saved, kGoing), storedRecord(before, kGoing));
    }
    void expectTheOthersOpen(const std::string& line) { expectTheOthersOpen(line, stored_); }

    std::string stored_;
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
        expectTheOthersOpen(c.line);
        for (const char* name : goingNames) {
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
    }
    putBack();
    for (const char* name : goingNames) {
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
        expectTheOthersOpen("] device FAKE:TAMSA:x left out of this pass, what the file holds of it kept: ");
        EXPECT_EQ(openAs(kRoot, "Going").status, VI_SUCCESS);
        EXPECT_EQ(storedRecord(readFile(kConfigFile), "FAKE:TAMSA:x"), "");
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
        expectTheOthersOpen(c.line, written);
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
