// The product's providers: model, hardware revision, link speeds, the
// constant descriptions, and the provider set's order of members.
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "config/CalibrationAttributeProvider.h"
#include "config/ConfigurationData.h"
#include "config/DeviceAttributeProvider.h"
#include "config/FirmwareAttributeProvider.h"
#include "config/HardwareRevisionAttributeProvider.h"
#include "config/PCILinkSpeedAttributeProvider.h"
#include "config/SensorAttributeProvider.h"
#include "config/SyncAttributeProvider.h"
#include "unit/config/ConfigFakes.h"

namespace {

using configtest::compact;
using configtest::completeDevice;
using configtest::FakeDevice;
using configtest::FakeDeviceIterator;
using configtest::Json;
using configtest::memberNames;
using configtest::parse;
using configtest::provide;
using configtest::Provided;
using configtest::thrownCode;
using qxjsonconfig::ConfigurationData;

// Gives one member of an object as compact JSON text. A string keeps its quotes in that text, so
// the bare word "absent" cannot be taken for a stored string. The lookup minds letter case, so a
// member written in another case counts as absent too.
std::string member(const Json& object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object.get(), name);
    return item != nullptr ? compact(item) : "absent";
}

// The model follows from the device id. An empty stored object leaves the enumerated id to decide;
// a stored id wins over it. In the last case 23378 is 0x5B52, so the 410H is expected although
// 0x5A31 is enumerated. An id without a model writes neither member, rather than an empty name.
TEST(DeviceAttributeProvider, ModelByStoredDeviceId)
{
    struct Case {
        const char* stored;
        uint32_t enumeratedId;
        const char* name;
        const char* number;
    };
    const Case cases[] = {
        {"{}", 0x5A31, R"("QX PXIe-220T")", "220"},
        {"{}", 0x5B51, R"("QX PXI-410")", "410"},
        {"{}", 0x5B52, R"("QX PXI-410H")", "410"},
        {"{}", 0x5A32, "absent", "absent"},
        {"{}", 0x1234, "absent", "absent"},
        // The stored id chooses, not the enumerated one.
        {R"({"device_id":23378,"subsystem_id":1})", 0x5A31, R"("QX PXI-410H")", "410"},
    };
    // One provider serves all cases, so a model kept from an earlier case would show as a wrong
    // name in a later one.
    tamsacfx::DeviceAttributeProvider provider(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enumeratedId);
        FakeDeviceIterator iterator({completeDevice("PCI:x", c.enumeratedId, 3)});
        const Provided out = provide(provider, &iterator, c.stored);
        EXPECT_EQ(member(out.runtime, "model_name"), c.name);
        EXPECT_EQ(member(out.runtime, "model_name_number"), c.number);
    }
    // A device known only from the file gets its model too.
    const Provided stored = provide(provider, nullptr, R"({"device_id":23378})");
    // 23378 is 0x5B52, the same id that gives this name when enumerated; here the null iterator
    // leaves the file as its only source.
    EXPECT_EQ(member(stored.runtime, "model_name"), R"("QX PXI-410H")");
}

// Both objects also store a subsystem_id, so device_id is the only member that can be refused. The
// text "23377" would be a known id as a number, which shows that the type is checked and not just
// the value. A negative number has the right JSON type and fails later, in the conversion to
// unsigned.
TEST(DeviceAttributeProvider, StoredDeviceIdMustBeAnUnsignedNumber)
{
    tamsacfx::DeviceAttributeProvider provider(nullptr);
    EXPECT_EQ(thrownCode([&] { provide(provider, nullptr, R"({"device_id":"23377","subsystem_id":1})"); }), -52004);
    EXPECT_THROW(provide(provider, nullptr, R"({"device_id":-1,"subsystem_id":1})"),
                 boost::numeric::negative_overflow);
}

// Revision 1 is A and each step moves one letter on, so 26 is Z. 0 and 27 lie just outside and
// give an empty text. 0x101 does as well: its low byte is 1, so cutting the value to a byte would
// wrongly print A.
TEST(HardwareRevisionAttributeProvider, LetterForRevisionsOneToTwentySix)
{
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0, R"("")"}, {1, R"("A")"}, {2, R"("B")"}, {26, R"("Z")"}, {27, R"("")"}, {0x101, R"("")"}};
    tamsacfx::HardwareRevisionAttributeProvider provider;
    for (const auto& [revision, expected] : cases) {
        FakeDevice device = completeDevice("PCI:x", 0x5B51, 3);
        device.numbers["pciRevision"] = revision;
        FakeDeviceIterator iterator({device});
        EXPECT_EQ(member(provide(provider, &iterator).runtime, "hardware_revision"), expected) << revision;
    }
    // Without a device the member is still written, as an empty text, so a reader finds it in
    // either case.
    EXPECT_EQ(member(provide(provider, nullptr).runtime, "hardware_revision"), R"("")");
}

// Only the low byte counts here, unlike the hardware revision. Codes 1 to 3 give 0 to 2, one less
// than the code; other low bytes tried give -1. So 0x103 is read as 3 and gives 2, 0xFF01 as 1 and
// gives 0, and 0x100 as 0 and gives -1.
TEST(PCILinkSpeedAttributeProvider, RateCodesByTheirLowByte)
{
    const std::vector<std::pair<uint32_t, int>> cases = {{0, -1}, {1, 0},     {2, 1},  {3, 2},
                                                         {4, -1}, {0x103, 2}, {0x100, -1}, {0xFF01, 0}};
    tamsacfx::PCILinkSpeedAttributeProvider provider;
    for (const auto& [rate, expected] : cases) {
        FakeDevice device = completeDevice("PCI:x", 0x5B51, 3);
        // Both properties get the same code, so this loop checks the conversion of each but could
        // not notice the two being swapped. The test of the whole provider set does that, with 1
        // for the current speed and 2 for the greatest.
        device.numbers["pcieTransferRate"] = rate;
        device.numbers["pcieMaxTransferRate"] = rate;
        FakeDeviceIterator iterator({device});
        const Provided out = provide(provider, &iterator);
        EXPECT_EQ(member(out.runtime, "pci_link_speed"), std::to_string(expected)) << rate;
        EXPECT_EQ(member(out.runtime, "pci_link_speed_max"), std::to_string(expected)) << rate;
    }
    EXPECT_EQ(compact(provide(provider, nullptr).runtime.get()), R"({"pci_link_speed":-1,"pci_link_speed_max":-1})");
}

// These three providers are called without a device and still write all their members, so nothing
// here may come to depend on an iterator.
TEST(ConstantProviders, FirmwareCalibrationSensor)
{
    tamsacfx::FirmwareAttributeProvider firmware;
    tamsacfx::CalibrationAttributeProvider calibration;
    tamsacfx::SensorAttributeProvider sensor;
    EXPECT_EQ(compact(provide(firmware, nullptr).runtime.get()), R"({"supports_firmware_update":false})");
    EXPECT_EQ(compact(provide(calibration, nullptr).runtime.get()),
              R"({"supports_external_calibration_write":false,"recommended_external_calibration_interval":12})");
    const Provided out = provide(sensor, nullptr);
    // The names are compared as a list, so their order counts as well as their presence. Each name
    // that ends in _0 belongs to the one sensor that the count announces; a higher count would
    // need a further set of names.
    EXPECT_EQ(memberNames(out.runtime.get()),
              (std::vector<std::string>{"temperature_sensor_count", "temperature_sensor_name_0",
                                        "temperature_sensor_lower_critical_0", "temperature_sensor_upper_critical_0",
                                        "temperature_sensor_health_state_0"}));
    EXPECT_EQ(member(out.runtime, "temperature_sensor_count"), "1");
    EXPECT_EQ(member(out.runtime, "temperature_sensor_name_0"), R"("TempSensor1")");
    // cJSON prints a NaN as null, so the printed text could not tell a NaN from a real null. The
    // number itself is looked at instead.
    EXPECT_TRUE(std::isnan(cJSON_GetObjectItem(out.runtime.get(), "temperature_sensor_lower_critical_0")->valuedouble));
    EXPECT_TRUE(std::isnan(cJSON_GetObjectItem(out.runtime.get(), "temperature_sensor_upper_critical_0")->valuedouble));
    EXPECT_EQ(member(out.runtime, "temperature_sensor_health_state_0"), "-1");
}

// Without a device the chassis-query library knows (or without the
// library), new aliases are numbered and chassis and slot are -1; where
// the module is stays in its record.
TEST(SyncAttributeProvider, FirstEnumerationWritesEveryMemberInOrder)
{
    tamsacfx::SyncAttributeProvider provider;
    // After the token and the id come bus 3, device 4 and function 5. They differ from each other
    // so that a mixed-up pair shows in the expected text.
    FakeDeviceIterator iterator({completeDevice("qx0", 0x5B52, 3, 4, 5)});
    const Provided out = provide(provider, &iterator);
    // The whole text is compared, so a provider moved within the set fails here even when its
    // values stay right. Bus and device are kept in the record; the function, 5, appears only
    // among the run-time members below.
    EXPECT_EQ(compact(out.persistent.get()),
              R"({"alias":"Sync1","serial_number":"1A2B","simulated":false,"device_id":23378,"subsystem_id":18,)"
              R"("pxi_chassis_number":-1,"pxi_slot_number":-1,"pci_bus_number":3,"pci_device_number":4})");
    // The order of the names is the order in which the providers run: presence and path first,
    // then PCI, model, revision and link speeds, then the constant ones, and the matching token
    // last.
    EXPECT_EQ(memberNames(out.runtime.get()),
              (std::vector<std::string>{"is_present", "interface_path", "pci_bus", "pci_device", "pci_function",
                                        "pci_link_width", "pci_max_link_width", "model_name", "model_name_number",
                                        "hardware_revision", "pci_link_speed", "pci_link_speed_max",
                                        "supports_firmware_update", "supports_external_calibration_write",
                                        "recommended_external_calibration_interval", "temperature_sensor_count",
                                        "temperature_sensor_name_0", "temperature_sensor_lower_critical_0",
                                        "temperature_sensor_upper_critical_0", "temperature_sensor_health_state_0",
                                        "device_matching_token"}));
    EXPECT_EQ(member(out.runtime, "is_present"), "true");
    EXPECT_EQ(member(out.runtime, "interface_path"), R"("/dev/qx0")");
    EXPECT_EQ(member(out.runtime, "pci_function"), "5");
    EXPECT_EQ(member(out.runtime, "model_name"), R"("QX PXI-410H")");
    EXPECT_EQ(member(out.runtime, "hardware_revision"), R"("A")");
    // The current speed and the greatest one differ here, so reading one property for both members
    // would fail.
    EXPECT_EQ(member(out.runtime, "pci_link_speed"), "1");
    EXPECT_EQ(member(out.runtime, "pci_link_speed_max"), "2");
    EXPECT_EQ(member(out.runtime, "device_matching_token"), R"("match:qx0")");
}

TEST(SyncAttributeProvider, DefaultsOfADeviceNotEnumerated)
{
    tamsacfx::SyncAttributeProvider provider;
    // This record has all the identity members but no pci_bus_number or pci_device_number, as
    // neither is made up for a device that is not enumerated.
    const char* const stored = R"({"alias":"Sync4","serial_number":"77","simulated":false,"device_id":23378,)"
                               R"("subsystem_id":18,"pxi_chassis_number":1,"pxi_slot_number":3})";
    const Provided out = provide(provider, nullptr, stored);
    // The same text must come back: a complete record of an absent device is neither extended nor
    // reordered.
    EXPECT_EQ(compact(out.persistent.get()), stored);
    // The model comes from the stored id, 23378, while the rest falls back to defaults. The two
    // nulls are the NaN temperature limits as cJSON prints them.
    EXPECT_EQ(compact(out.runtime.get()),
              R"({"is_present":false,"interface_path":"","pci_bus":0,"pci_device":0,"pci_function":0,)"
              R"("pci_link_width":-1,"pci_max_link_width":-1,"model_name":"QX PXI-410H","model_name_number":410,)"
              R"("hardware_revision":"","pci_link_speed":-1,"pci_link_speed_max":-1,"supports_firmware_update":false,)"
              R"("supports_external_calibration_write":false,"recommended_external_calibration_interval":12,)"
              R"("temperature_sensor_count":1,"temperature_sensor_name_0":"TempSensor1",)"
              R"("temperature_sensor_lower_critical_0":null,"temperature_sensor_upper_critical_0":null,)"
              R"("temperature_sensor_health_state_0":-1,"device_matching_token":""})");

    // Simulated: present without being found; an empty stored object gets
    // the defaults but no alias.
    EXPECT_EQ(member(provide(provider, nullptr, R"({"simulated":true})").runtime, "is_present"), "true");
    EXPECT_EQ(compact(provide(provider, nullptr).persistent.get()),
              R"({"serial_number":"","simulated":false,"device_id":0,"subsystem_id":0,)"
              R"("pxi_chassis_number":-1,"pxi_slot_number":-1})");
}

// The hardware revision needs pciRevision, and its provider stands between the model and the link
// speeds. Taking the property away therefore splits the set in two: what ran before leaves its
// members, what comes after never runs.
TEST(SyncAttributeProvider, AMissingPropertyStopsTheRemainingProviders)
{
    tamsacfx::SyncAttributeProvider provider;
    FakeDevice device = completeDevice("qx0", 0x5B51, 3);
    device.numbers.erase("pciRevision");
    FakeDeviceIterator iterator({device});
    // The objects are made here instead of by the provide helper, since a helper that throws
    // returns nothing and the half-filled run-time object could not be looked at.
    ConfigurationData data;
    Json persistent = configtest::newObject();
    Json runtime = configtest::newObject();
    EXPECT_EQ(thrownCode([&] { provider.provide(&iterator, data, persistent.get(), runtime.get()); }), -52006);
    // Nothing is rolled back on a failure, so a caller that catches the error holds a partly
    // filled object.
    EXPECT_EQ(member(runtime, "model_name"), R"("QX PXI-410")");
    EXPECT_EQ(member(runtime, "pci_link_speed"), "absent");
}

}  // namespace
