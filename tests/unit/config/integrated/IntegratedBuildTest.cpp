// One configuration build as the session factory runs it, over a simulated
// device in a temporary folder and, where a case adds one, a module: the
// provider set, the simulated-device iterator chained by the composite,
// the lockable file, and the chassis-query stand-in that knows a device at
// the address or not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/CompositeDeviceIterator.h"
#include "config/Configuration.h"
#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/LockableFile.h"
#include "config/SyncAttributeProvider.h"
#include "config/SyncFakeDeviceIterator.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/vpxi/VpxiStandIn.h"

namespace {

using qxjsonconfig::ConfigurationData;

const char* const kToken = "FAKE:TAMSA:dev1";

class IntegratedBuildTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standIn.loaded());
        standIn.reset();
        std::ofstream out(folder.file("dev1.fake"));
        out << R"({"serialNumber":"01AB","pciBusNumber":7,"pciDeviceNumber":8,"pciFunctionNumber":1,)"
               R"("pcieLinkWidth":1,"pcieMaxLinkWidth":4,"pciRevision":2,"pcieTransferRate":1,)"
               R"("pcieMaxTransferRate":2,"pciDeviceID":23377,"pciSubsystemID":7})";
    }
    void TearDown() override { standIn.reset(); }

    // The build sequence of the session factory, in its order of
    // construction and destruction; returns the cached snapshot.
    std::unique_ptr<ConfigurationData> build()
    {
        std::unique_ptr<ConfigurationData> cache;
        {
            tamsacfx::SyncAttributeProvider providers;
            qxjsonconfig::LockableFile file(folder.file("tamsa.config").c_str(), true);
            // A walk of its own each time the pass merges.
            const auto walk = [&]() -> std::unique_ptr<qxjsonconfig::DeviceIteratorInterface> {
                return std::make_unique<qxjsonconfig::CompositeDeviceIterator>(
                    true, new configtest::FakeDeviceIterator(modules), new configtest::FakeDeviceIterator,
                    new tamsacfx::SyncFakeDeviceIterator(folder.path().string()));
            };
            {
                qxjsonconfig::Configuration configuration(file, walk, providers);
                cache.reset(configuration.getData().clone());
            }
        }
        EXPECT_EQ(standIn.liveHandles(), 0u);
        return cache;
    }

    std::string fileText() const
    {
        std::ifstream in(folder.file("tamsa.config"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string fileFor(const char* alias, const char* chassis, const char* slot)
    {
        return std::string("{\n"
                           "\t\"version\":\t1,\n"
                           "\t\"oldest_compatible_version\":\t1,\n"
                           "\t\"devices\":\t{\n"
                           "\t\t\"FAKE:TAMSA:dev1\":\t{\n"
                           "\t\t\t\"alias\":\t\"") +
               alias +
               "\",\n"
               "\t\t\t\"serial_number\":\t\"01AB\",\n"
               "\t\t\t\"simulated\":\tfalse,\n"
               // The owner of the simulated device's file.
               "\t\t\t\"file_owner\":\t" +
               std::to_string(geteuid()) +
               ",\n"
               "\t\t\t\"device_id\":\t23377,\n"
               "\t\t\t\"subsystem_id\":\t7,\n"
               "\t\t\t\"pxi_chassis_number\":\t" +
               chassis +
               ",\n"
               "\t\t\t\"pxi_slot_number\":\t" +
               slot +
               "\n"
               "\t\t}\n"
               "\t}\n"
               "}";
    }

    // The file's record of the device, compactly.
    std::string record(const char* token) const
    {
        const configtest::Json document = configtest::parse(fileText().c_str());
        return configtest::compact(cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(document.get(), "devices"), token));
    }

    vpxiStandIn::StandIn standIn;
    configtest::TempDir folder;
    // The PCI devices the build enumerates before the simulated one.
    std::vector<configtest::FakeDevice> modules;
};

// A module at the PCI address the simulated device's file claims too.
const char* const kModule = "PCI:module";

configtest::FakeDevice module()
{
    return configtest::completeDevice(kModule, 0x5A31, 7, 8, 1);
}

// The library knows a device at the address the simulated device's file
// claims: the module there is named after its chassis and slot and keeps
// where it is; the simulated device is at no slot, alone or beside it.
TEST_F(IntegratedBuildTest, AKnownModuleGetsItsChassisAndSlotAndASimulatedDeviceNone)
{
    standIn.addDevice(7, 8, 1, 2, 5);
    const auto alone = build();
    EXPECT_EQ(fileText(), fileFor("Sync1", "-1", "-1"));
    ASSERT_EQ(alone->entries().size(), 1u);
    EXPECT_EQ(qxjsonconfig::getEntryString(*alone->find(kToken), "alias", 1), "Sync1");

    modules = {module()};
    const auto beside = build();
    EXPECT_EQ(record(kModule),
              R"({"alias":"PXI2Slot5","serial_number":"1A2B","simulated":false,"device_id":23089,"subsystem_id":18,)"
              R"("pxi_chassis_number":2,"pxi_slot_number":5,"pci_bus_number":7,"pci_device_number":8})");
    EXPECT_EQ(record(kToken), R"({"alias":"Sync1","serial_number":"01AB","simulated":false,"file_owner":)" +
                                  std::to_string(geteuid()) +
                                  R"(,"device_id":23377,"subsystem_id":7,"pxi_chassis_number":-1,"pxi_slot_number":-1})");
}

TEST_F(IntegratedBuildTest, AnUnknownDeviceGetsANumberedAliasAndMinusOne)
{
    const auto cache = build();
    EXPECT_EQ(fileText(), fileFor("Sync1", "-1", "-1"));

    const cJSON* runtime = cache->find(kToken)->getJson(0);
    // The maker of the file's name as the walk saw it, which no save keeps.
    EXPECT_EQ(configtest::compact(runtime),
              R"({"is_present":true,"file_maker":)" + std::to_string(geteuid()) +
                  R"(,"interface_path":"FAKE:TAMSA:dev1","pci_bus":7,"pci_device":8,"pci_function":1,)"
              R"("pci_link_width":1,"pci_max_link_width":4,"model_name":"QX PXI-410","model_name_number":410,)"
              R"("hardware_revision":"B","pci_link_speed":0,"pci_link_speed_max":1,"supports_firmware_update":false,)"
              R"("supports_external_calibration_write":false,"recommended_external_calibration_interval":12,)"
              R"("temperature_sensor_count":1,"temperature_sensor_name_0":"TempSensor1",)"
              R"("temperature_sensor_lower_critical_0":null,"temperature_sensor_upper_critical_0":null,)"
              R"("temperature_sensor_health_state_0":-1,"device_matching_token":"FAKE:TAMSA:dev1"})");
    EXPECT_EQ(qxjsonconfig::getJsonUint32(runtime, "pci_bus"), 7u);
}

TEST_F(IntegratedBuildTest, ARebuildKeepsTheAliasAndLeavesTheFile)
{
    modules = {module()};
    standIn.addDevice(7, 8, 1, 2, 5);
    build();
    const std::string first = fileText();
    // The chassis-query library no longer knows the module: the alias
    // stays, the numbers follow the library.
    standIn.reset();
    build();
    EXPECT_EQ(record(kModule),
              R"({"alias":"PXI2Slot5","serial_number":"1A2B","simulated":false,"device_id":23089,"subsystem_id":18,)"
              R"("pxi_chassis_number":-1,"pxi_slot_number":-1,"pci_bus_number":7,"pci_device_number":8})");
    EXPECT_NE(fileText(), first);

    // Nothing changed since: the file is not written.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.file("tamsa.config").c_str(), old, 0), 0);
    build();
    struct stat info {};
    ASSERT_EQ(stat(folder.file("tamsa.config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
}

}  // namespace
