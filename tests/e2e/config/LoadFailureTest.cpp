// Configuration files that cannot be loaded, through the C API: every
// device lookup fails with the load's status, the file stays as it was,
// and the names that never reach the configuration still open.
#include <gtest/gtest.h>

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
    {"AliasThatIsANumber", kNumberAlias.c_str(), tamsaerr_internalSoftware},
};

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

}  // namespace
