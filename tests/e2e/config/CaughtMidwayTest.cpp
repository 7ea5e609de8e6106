// Devices caught midway, through the built library, each open as root in a
// process of its own: a 220T some of whose files are gone, as while the
// module comes or goes, and a simulated-device file of another user's that
// lacks what a merge reads. Each is left out of the pass with a debug line
// naming it, what the file holds of it stays as stored through the pass's
// save, and every other device opens.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    // left out and no fatal one; the file was saved and keeps what it held
    // of Going.
    void expectTheOthersOpen(const std::string& line) {
        for (const char* name : kWhole) {
            const Opened opened = openAs(kRoot, name);
            EXPECT_EQ(opened.status, VI_SUCCESS) << name << ": " << opened.errors;
            EXPECT_NE(opened.errors.find(line), std::string::npos) << name << ": " << opened.errors;
            EXPECT_EQ(opened.errors.find("Fatal configuration error!"), std::string::npos) << opened.errors;
        }
        const std::string saved = readFile(kConfigFile);
        EXPECT_NE(saved, stored_);
        EXPECT_EQ(storedRecord(saved, kGoing), storedRecord(stored_, kGoing));
    }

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

}  // namespace
