// Configuration files that cannot be loaded, through the C API: every
// device lookup fails with the load's status, the file stays as it was,
// and the names that never reach the configuration still open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

struct BadFile {
    const char* what;
    const char* content;
    ViStatus status;
};

void PrintTo(const BadFile& file, std::ostream* out) { *out << file.what; }

// A stored simulated device around one member.
std::string withDevice(const std::string& devices) {
    return R"({"version":1,"oldest_compatible_version":1,"devices":{)" + devices + "}}";
}

const char* const kDevice =
    R"("FAKE:TAMSA:a":{"alias":"Stored","serial_number":"","simulated":true,"device_id":23377,)"
    R"("subsystem_id":18,"pxi_chassis_number":-1,"pxi_slot_number":-1})";

const std::string kDuplicate = withDevice(std::string(kDevice) + "," + kDevice);
const std::string kNumberAlias = withDevice(
    R"("FAKE:TAMSA:a":{"alias":7,"serial_number":"","simulated":true,"device_id":23377,)"
    R"("subsystem_id":18,"pxi_chassis_number":-1,"pxi_slot_number":-1})");

const BadFile kBadFiles[] = {
    // Not JSON: the device layer's invalid-JSON code, translated.
    {"WhitespaceOnly", " \n\t\n", tamsaerr_invParameter},
    {"VersionZero", R"({"version":0,"devices":{}})", static_cast<ViStatus>(0xBFFA917Eu)},
    {"VersionTwo", R"({"version":2,"devices":{}})", static_cast<ViStatus>(0xBFFA917Du)},
    {"DuplicateToken", kDuplicate.c_str(), -52013},
    // Loaded, and kept as it is; the entry is found by no name.
    {"AliasThatIsANumber", kNumberAlias.c_str(), tamsaerr_deviceNotFound},
};

// The configuration file cannot be opened: the device layer's
// resource-not-found code, translated.
constexpr ViStatus kOpenFailure = tamsaerr_deviceNotFound;

class LoadFailure : public testing::TestWithParam<BadFile> {};

TEST_P(LoadFailure, EveryDeviceLookupFailsAndTheFileStays) {
    writeFile(kConfigFile, GetParam().content);
    makeOld(kConfigFile);
    for (const char* name : {"Stored", "PXI0::1-2::INSTR", "no such device"}) {
        EXPECT_EQ(openAndClose(name), GetParam().status) << name;
    }
    EXPECT_EQ(readFile(kConfigFile), GetParam().content);
    EXPECT_EQ(modified(kConfigFile), kOldTime);
    EXPECT_EQ(openAndClose("SyncTestInternal___"), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailure, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.what); });

// A file past the 64 MiB a load reads is one no load takes, as a text that
// is not JSON: every lookup fails with the same status, not as a want of
// memory, its line names the file and says to move it aside, and the file
// stays.
TEST(ConfigurationPath, PastTheLoadsLimitFailsEveryLookupAsATextThatIsNotJson) {
    constexpr off_t kPast = off_t{64} * 1024 * 1024 + 1;
    writeFile(kConfigFile, "");
    ASSERT_EQ(truncate(kConfigFile, kPast), 0);
    makeOld(kConfigFile);
    for (const char* name : {"Stored", "PXI0::1-2::INSTR"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(openAndClose(name), tamsaerr_invParameter) << name;
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_NE(lines.find(std::string("Fatal configuration error! ") + kConfigFile +
                             " holds no configuration this library can load; move it aside"),
                  std::string::npos)
            << lines;
    }
    struct stat after {};
    ASSERT_EQ(stat(kConfigFile, &after), 0);
    EXPECT_EQ(after.st_size, kPast);
    EXPECT_EQ(modified(kConfigFile), kOldTime);
    EXPECT_EQ(openAndClose("SyncTestInternal___"), VI_SUCCESS);
}

// Nothing but a regular file is read: a FIFO would block the lookup for
// ever, with every other open of the process waiting behind it, and a
// device would be read until memory ran out.
TEST(ConfigurationPath, ThatIsNoRegularFileFailsEveryLookupAtOnceAndStays) {
    const struct {
        const char* what;
        void (*make)();
    } paths[] = {
        {"fifo", [] { ASSERT_EQ(mkfifo(kConfigFile, 0666), 0); }},
        {"link to a device", [] { ASSERT_EQ(symlink("/dev/zero", kConfigFile), 0); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        std::remove(kConfigFile);
        path.make();
        struct stat made {};
        ASSERT_EQ(lstat(kConfigFile, &made), 0);
        for (const char* name : {"Stored", "PXI0::1-2::INSTR"}) {
            EXPECT_EQ(openAndClose(name), kOpenFailure) << name;
        }
        struct stat after {};
        ASSERT_EQ(lstat(kConfigFile, &after), 0);
        EXPECT_EQ(after.st_ino, made.st_ino);
        EXPECT_EQ(after.st_mode, made.st_mode);
        EXPECT_EQ(openAndClose("SyncTestInternal___"), VI_SUCCESS);
    }
}

}  // namespace
