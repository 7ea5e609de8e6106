// The product's provider set against the chassis-query stand-in: aliases
// after chassis and slot, the PXI numbers, the fallbacks, and no handle
// left open after a build.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/vpxi/VpxiStandIn.h"

namespace {

using configtest::completeDevice;
using configtest::FakeDevice;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::getEntryString;

class PxiStandInTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test checks fallbacks
        // against a library that never loaded.
        ASSERT_TRUE(standIn.loaded());
        standIn.reset();
    }
    void TearDown() override { standIn.reset(); }

    // One build as the session factory runs it, over a table of devices.
    std::unique_ptr<ConfigurationData> build(std::vector<FakeDevice> devices)
    {
        // Declared outside the inner block because the snapshot has to outlive the configuration,
        // iterator, file and providers it was made from.
        std::unique_ptr<ConfigurationData> snapshot;
        {
            // Declared first and so destroyed last, after the configuration that was given a
            // reference to it. Its end comes before the handle count below, so a handle still open
            // at that point was left behind by the build or by the provider's destructor.
            tamsacfx::SyncAttributeProvider providers;
            qxjsonconfig::LockableFile file(folder.file("tamsa.config").c_str(), true);
            configtest::FakeDeviceIterator iterator(std::move(devices));
            qxjsonconfig::Configuration configuration(file, iterator, providers);
            // The configuration's own data ends with this block, so the caller gets a clone, which
            // the snapshot owns.
            snapshot.reset(configuration.getData().clone());
        }
        EXPECT_EQ(standIn.liveHandles(), 0u) << "after the build";
        return snapshot;
    }

    // The result of find is dereferenced without a check, so the token must be one that the build
    // produced.
    static std::string persistent(const ConfigurationData& data, const char* token)
    {
        return configtest::compact(data.find(token)->getJson(1));
    }

    vpxiStandIn::StandIn standIn;
    configtest::TempDir folder;
};

TEST_F(PxiStandInTest, AKnownDeviceIsNamedAfterItsChassisAndSlot)
{
    // The first three numbers match the last three given to completeDevice, which is how the
    // library's device is tied to the enumerated one. The last two are the chassis and slot: 1 and
    // 4 give the alias PXI1Slot4.
    standIn.addDevice(7, 8, 1, 1, 4);
    const auto data = build({completeDevice("PCI:a", 0x5A31, 7, 8, 1)});
    // The JSON shows numbers in decimal, so 0x5A31 appears as device_id 23089. The comparison is
    // of the whole text and therefore also fixes the order of the members.
    EXPECT_EQ(persistent(*data, "PCI:a"),
              R"({"alias":"PXI1Slot4","serial_number":"1A2B","simulated":false,"device_id":23089,)"
              R"("subsystem_id":18,"pxi_chassis_number":1,"pxi_slot_number":4,"pci_bus_number":7,)"
              R"("pci_device_number":8})");
    // The provider's session, and one of the alias factory's own.
    EXPECT_EQ(standIn.callsTo("openPXISession"), 2u);
}

TEST_F(PxiStandInTest, DevicesInOneSlotAndUnknownDevicesInOneMerge)
{
    standIn.addDevice(7, 8, 1, 1, 4);
    standIn.addDevice(7, 8, 2, 1, 4);
    const auto data = build({completeDevice("PCI:a", 0x5A31, 7, 8, 1), completeDevice("PCI:b", 0x5A31, 7, 8, 2),
                             completeDevice("PCI:c", 0x5A31, 9, 0, 0), completeDevice("PCI:d", 0x5A31, 9, 0, 1)});
    EXPECT_EQ(getEntryString(*data->find("PCI:a"), "alias", 1), "PXI1Slot4");
    EXPECT_EQ(getEntryString(*data->find("PCI:b"), "alias", 1), "PXI1Slot4_1");
    EXPECT_EQ(getEntryString(*data->find("PCI:c"), "alias", 1), "Sync1");
    EXPECT_EQ(getEntryString(*data->find("PCI:d"), "alias", 1), "Sync2");
    EXPECT_EQ(configtest::compact(cJSON_GetObjectItem(data->find("PCI:c")->getJson(1), "pxi_slot_number")), "-1");
}

// A zero in either number rules out an alias by chassis and slot, but the reported numbers are
// still stored as they are. Zero is thus kept apart from -1, which stands for a device the library
// could not describe.
TEST_F(PxiStandInTest, ChassisOrSlotZeroGivesANumberedAliasAndTheReportedNumbers)
{
    standIn.addDevice(7, 8, 1, 0, 4);
    standIn.addDevice(7, 8, 2, 2, 0);
    const auto data = build({completeDevice("PCI:a", 0x5B51, 7, 8, 1), completeDevice("PCI:b", 0x5B51, 7, 8, 2)});
    EXPECT_EQ(persistent(*data, "PCI:a"),
              R"({"alias":"Sync1","serial_number":"1A2B","simulated":false,"device_id":23377,)"
              R"("subsystem_id":18,"pxi_chassis_number":0,"pxi_slot_number":4,"pci_bus_number":7,)"
              R"("pci_device_number":8})");
    EXPECT_EQ(persistent(*data, "PCI:b"),
              R"({"alias":"Sync2","serial_number":"1A2B","simulated":false,"device_id":23377,)"
              R"("subsystem_id":18,"pxi_chassis_number":2,"pxi_slot_number":0,"pci_bus_number":7,)"
              R"("pci_device_number":8})");
}

TEST_F(PxiStandInTest, LibraryFailuresFallBackWithoutError)
{
    // Entry points that fail, or NULL for the slot attribute alone.
    for (const char* entryPoint : {"openPXISession", "openDeviceByAddr", "getU32Attribute",
                                   static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(entryPoint != nullptr ? entryPoint : "slot attribute");
        // Clears the failure set in the pass before, so that each pass has exactly one cause for
        // its fallback.
        standIn.reset();
        standIn.addDevice(7, 8, 1, 1, 4);
        if (entryPoint != nullptr) {
            standIn.fail(entryPoint, vpxiStandIn::kNotFound);
        } else {
            standIn.failAttribute(QXVPXI_ATTR_SLOT_NUMBER, vpxiStandIn::kInvalidAttribute);
        }
        // An alias stored in the file would be kept, and Sync1 would then prove nothing about this
        // pass. On the first pass there may be no file to remove, so the result is ignored.
        std::remove(folder.file("tamsa.config").c_str());
        const auto data = build({completeDevice("PCI:a", 0x5B51, 7, 8, 1)});
        EXPECT_EQ(getEntryString(*data->find("PCI:a"), "alias", 1), "Sync1");
        // The chassis number is expected to be -1 even in the pass where only the slot attribute
        // fails: the two numbers are taken together or not at all.
        EXPECT_EQ(configtest::compact(cJSON_GetObjectItem(data->find("PCI:a")->getJson(1), "pxi_chassis_number")),
                  "-1");
    }
}

TEST_F(PxiStandInTest, AWarningOfTheLibraryIsNoFailure)
{
    standIn.addDevice(7, 8, 1, 1, 4);
    // The status is positive, unlike those in the test above, and must not stop the provider from
    // using the device it opened.
    standIn.fail("openDeviceByAddr", 41000);
    const auto data = build({completeDevice("PCI:a", 0x5B51, 7, 8, 1)});
    EXPECT_EQ(getEntryString(*data->find("PCI:a"), "alias", 1), "PXI1Slot4");
}

TEST_F(PxiStandInTest, EnumeratedDevicesGetTheLibrarysNumbersStoredOnesKeepTheirs)
{
    standIn.addDevice(7, 8, 1, 3, 5);
    {
        // The block closes the stream, so the text is flushed to disk before the build reads the
        // file.
        std::ofstream out(folder.file("tamsa.config"));
        out << R"({"version":1,"devices":{)"
               R"("PCI:a":{"alias":"Mine","pxi_chassis_number":9,"pxi_slot_number":9},)"
               R"("PCI:b":{"alias":"Other","pxi_chassis_number":2.9,"pxi_slot_number":-1},)"
               R"("PCI:c":{"alias":"Gone","pxi_chassis_number":6,"pxi_slot_number":6}}})";
    }
    const auto data = build({completeDevice("PCI:a", 0x5B51, 7, 8, 1), completeDevice("PCI:c", 0x5B51, 9, 9, 9)});
    // The library's 3 and 5 replace the stored 9 and 9 in place, while the alias Mine stays.
    // Members that the file lacked follow after the stored ones.
    EXPECT_EQ(persistent(*data, "PCI:a"),
              R"({"alias":"Mine","pxi_chassis_number":3,"pxi_slot_number":5,"serial_number":"1A2B",)"
              R"("simulated":false,"device_id":23377,"subsystem_id":18,"pci_bus_number":7,"pci_device_number":8})");
    // This device is in the file but not enumerated, so its numbers come from the file, with 2.9
    // cut to 2. It gets an empty serial number and zero ids, and no PCI bus or device number.
    EXPECT_EQ(persistent(*data, "PCI:b"),
              R"({"alias":"Other","pxi_chassis_number":2,"pxi_slot_number":-1,"serial_number":"",)"
              R"("simulated":false,"device_id":0,"subsystem_id":0})");
    // Enumerated but unknown to the library, so -1 replaces the stored 6 in both members.
    EXPECT_EQ(persistent(*data, "PCI:c"),
              R"({"alias":"Gone","pxi_chassis_number":-1,"pxi_slot_number":-1,"serial_number":"1A2B",)"
              R"("simulated":false,"device_id":23377,"subsystem_id":18,"pci_bus_number":9,"pci_device_number":9})");
}

}  // namespace
