// The product's provider set when the chassis-query library cannot be used
// (missing, or lacking an entry point): numbered aliases, and -1 for the
// chassis and slot of every enumerated device, whatever the file held.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "config/Configuration.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/vpxi/VpxiStandIn.h"

namespace {

using configtest::completeDevice;

// Built once per case: CONFIG_PXI_SUITE names it, CONFIG_PXI_VARIANT is 1
// when a variant of the stand-in is on the library path.
TEST(CONFIG_PXI_SUITE, NumberedAliasesAndMinusOne)
{
    // The variant's PXI system stays resident through this reference and
    // would know the device.
    vpxiStandIn::StandIn standIn;
    ASSERT_EQ(standIn.loaded(), CONFIG_PXI_VARIANT == 1);
    if (standIn.loaded()) {
        standIn.reset();
        standIn.addDevice(7, 8, 1, 1, 4);
    }
    configtest::TempDir folder;
    {
        std::ofstream out(folder.file("tamsa.config"));
        out << R"({"version":1,"devices":{"PCI:old":{"alias":"Sync1","pxi_chassis_number":1,"pxi_slot_number":2}}})";
    }
    std::unique_ptr<qxjsonconfig::ConfigurationData> data;
    {
        tamsacfx::SyncAttributeProvider providers;
        qxjsonconfig::LockableFile file(folder.file("tamsa.config").c_str(), true);
        configtest::FakeDeviceIterator iterator({completeDevice("PCI:a", 0x5B51, 7, 8, 1),
                                                 completeDevice("PCI:old", 0x5B51, 7, 8, 2),
                                                 completeDevice("PCI:b", 0x5A31, 7, 8, 3)});
        qxjsonconfig::Configuration configuration(file, iterator, providers);
        data.reset(configuration.getData().clone());
    }
    if (standIn.loaded()) {
        EXPECT_EQ(standIn.callsTo("openPXISession"), 0u);
        EXPECT_EQ(standIn.liveHandles(), 0u);
    }
    EXPECT_EQ(qxjsonconfig::getEntryString(*data->find("PCI:a"), "alias", 1), "Sync2");
    EXPECT_EQ(qxjsonconfig::getEntryString(*data->find("PCI:old"), "alias", 1), "Sync1");
    EXPECT_EQ(qxjsonconfig::getEntryString(*data->find("PCI:b"), "alias", 1), "Sync3");
    for (const char* token : {"PCI:a", "PCI:old", "PCI:b"}) {
        SCOPED_TRACE(token);
        const cJSON* persistent = data->find(token)->getJson(1);
        EXPECT_EQ(configtest::compact(cJSON_GetObjectItem(persistent, "pxi_chassis_number")), "-1");
        EXPECT_EQ(configtest::compact(cJSON_GetObjectItem(persistent, "pxi_slot_number")), "-1");
    }
}

}  // namespace
