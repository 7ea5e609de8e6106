// The configuration folder follows the relocation of "sharedstatedir"; a
// relocation that failed when the library was loaded fails every device
// name. Each case runs with its own relocation table (the stand-in's
// SIM_RELOCATIONS), set before the library loads.
#include <gtest/gtest.h>

#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

const std::string kRelocatedFile = "/var/lib/reloc/tamsa/tamsa.config";

// SIM_RELOCATIONS=sharedstatedir=/var/lib/reloc
TEST(Relocation, TheConfigurationFolderMovesAndTheSelectionFileStays) {
    bool printOnly = false;
    EXPECT_EQ(openAndClose("Sync2", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
    EXPECT_TRUE(exists(kRelocatedFile));
    EXPECT_FALSE(exists(kConfigFile));

    std::string alias410;
    for (const StoredDevice& d : storedDevices(kRelocatedFile)) {
        if (d.token == "FAKE:TAMSA:moved") {
            EXPECT_EQ(d.alias, "Sync2");
        } else {
            alias410 = d.alias;
        }
    }
    ASSERT_EQ(alias410, "Sync1");
    ServiceOf410 service;
    ASSERT_TRUE(service.knows(alias410));
    EXPECT_EQ(openAndClose("Sync1"), kOpenedPxi410);
}

// SIM_RELOCATIONS=bindir!
TEST(Relocation, AFailedRelocationFailsEveryDeviceNameAndWritesNothing) {
    for (const char* name : {"Sync1", "Sync2", "PXI0::2-0::INSTR", "no such device"}) {
        EXPECT_EQ(openAndClose(name), tamsaerr_deviceNotFound) << name;
    }
    EXPECT_FALSE(exists(kConfigFile));
    EXPECT_FALSE(exists(kRelocatedFile));
    EXPECT_EQ(openAndClose("SyncTestInternal___"), VI_SUCCESS);
}

}  // namespace
