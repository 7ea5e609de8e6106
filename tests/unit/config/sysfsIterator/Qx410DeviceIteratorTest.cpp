// Runs inside a simulated machine (simhost) whose /sys/class/tamsa comes
// from sysfs-410.scenario; the NoClassDirectory case runs in one without.
#include "config/Qx410DeviceIterator.h"

#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "config/SyncDeviceSupport.h"
#include "unit/support/cJSONUtils/JsonTestHelpers.h"

namespace {

using tamsacfx::kSysfsClassDirectory;
using tamsacfx::Qx410DeviceIterator;

struct Board {
    std::string serial;
    uint32_t bus, device, function;
    uint32_t vendorId, deviceId, subsystemVendorId, subsystemId, revision;
    std::string slotPath;
    std::string token;

    bool operator==(const Board&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Board& b)
{
    return out << "{" << b.serial << " " << b.bus << ":" << b.device << "." << b.function << " " << std::hex
               << b.vendorId << " " << b.deviceId << " " << b.subsystemVendorId << " " << b.subsystemId << " "
               << b.revision << std::dec << " [" << b.slotPath << "] " << b.token << "}";
}

Board readBoard(Qx410DeviceIterator& it)
{
    Board b{};
    it.getDeviceStringProperty("serialNumber", b.serial);
    it.getBusU32Property("pciBusNumber", b.bus);
    it.getBusU32Property("pciDeviceNumber", b.device);
    it.getBusU32Property("pciFunctionNumber", b.function);
    it.getBusU32Property("pciVendorID", b.vendorId);
    it.getBusU32Property("pciDeviceID", b.deviceId);
    it.getBusU32Property("pciSubsystemVendorID", b.subsystemVendorId);
    it.getBusU32Property("pciSubsystemID", b.subsystemId);
    it.getBusU32Property("pciRevision", b.revision);
    it.getBusStringProperty("pciSlotPath", b.slotPath);
    b.token = it.getPersistentToken();
    return b;
}

TEST(Qx410DeviceIterator, FindsEveryBoardAndPassesOverTheRest)
{
    const std::map<std::string, Board> expected = {
        {"tsync0",
         {"1A2B3C4D", 2, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 3, "0000:00:e0:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00"}},
        // Two bridges; ids in decimal; the config ends before the revision.
        {"tsync1",
         {"00C0FFEE", 4, 0xd, 1, 0xabcd, 0x5b52, 0xabcd, 0x12, 0, "0000:00:e4:00:69",
          "PCI:VEN_abcd&DEV_5b52&SUBSYS_abcd0012&REV_00/0000:00:e4:00:69"}},
        // Ids in octal; only a lower-case "0x" is taken off the serial.
        {"tsync2",
         {"0X5EED", 0x81, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x1ff, 0xa, "0000:80:18:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd01ff&REV_0a/0000:80:18:00"}},
        // No root bus in the device path, no serial number file.
        {"tsync3",
         {"", 5, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 1, "", "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_01/"}},
        // Device and function missing from the folder name read as 0.
        {"tsync4",
         {"BEEF", 7, 0, 0, 0xabcd, 0x5b51, 0xabcd, 0x12, 2, "0000:00:e8:00",
          "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_02/0000:00:e8:00"}},
    };

    Qx410DeviceIterator it(kSysfsClassDirectory);
    std::map<std::string, Board> found;
    for (; !it.atEnd(); it.next()) {
        const std::string entry = it.getDeviceMatchingToken();
        SCOPED_TRACE(entry);
        EXPECT_EQ(it.getInterfacePath(), "/dev/" + entry);
        EXPECT_TRUE(found.emplace(entry, readBoard(it)).second);
    }
    EXPECT_EQ(found, expected);
    it.next();  // harmless at the end
    EXPECT_TRUE(it.atEnd());
}

TEST(Qx410DeviceIterator, PropertiesAreMembersOfOneObjectFoundWithoutRegardToCase)
{
    Qx410DeviceIterator it(kSysfsClassDirectory);
    ASSERT_FALSE(it.atEnd());

    std::string text;
    uint32_t number = 0;
    it.getBusStringProperty("SERIALNUMBER", text);
    std::string same;
    it.getDeviceStringProperty("serialnumber", same);
    EXPECT_EQ(text, same);
    it.getDeviceU32Property("PCIDEVICEID", number);
    EXPECT_TRUE(number == 0x5b51 || number == 0x5b52) << number;
    for (const char* link : {"pcieLinkWidth", "pcieMaxLinkWidth", "pcieTransferRate", "pcieMaxTransferRate"}) {
        number = 9;
        it.getBusU32Property(link, number);
        EXPECT_EQ(number, 0u) << link;
    }

    number = 9;
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("absent", number); }).code, -52006);
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("serialNumber", number); }).code, -52004);
    EXPECT_EQ(number, 9u);
    EXPECT_EQ(catchFailure([&] { it.getDeviceStringProperty("pciRevision", text); }).code, -52004);
    EXPECT_EQ(catchFailure([&] { it.getBusStringProperty("absent", text); }).code, -52006);
}

TEST(Qx410DeviceIterator, HelpersReadBelowTheGivenClassDirectory)
{
    using namespace tamsacfx;
    EXPECT_EQ(sysfsAttributePath("/sys/class/tamsa", "tsync0", "device/vendor"), "/sys/class/tamsa/tsync0/device/vendor");
    EXPECT_EQ(readSysfsFirstLine("/sys/class/tamsa/tsync0/serial_number"), "0x1A2B3C4D");
    EXPECT_EQ(readSysfsFirstLine("/sys/class/tamsa/tsync3/serial_number"), "");
    EXPECT_EQ(readSysfsUnsigned("/sys/class/tamsa", "tsync2", "device/subsystem_device"), 0x1ffu);
    EXPECT_EQ(readSysfsUnsigned("/sys/class/tamsa", "nodevice", "device/device"), 0u);
    EXPECT_EQ(readPciRevision("/sys/class/tamsa", "tsync0"), 3u);
    EXPECT_EQ(readPciRevision("/sys/class/tamsa", "dangling"), 0u);
    EXPECT_EQ(computePciSlotPath("/sys/class/tamsa", "tsync1"), "0000:00:e4:00:69");
    const RaisedFailure unresolved = catchFailure([] { computePciSlotPath("/sys/class/tamsa", "dangling"); });
    EXPECT_EQ(unresolved.code, -52006);
    EXPECT_EQ(unresolved.errorConstant, "qxkoreerr_resourceNotFound");
    // Another class directory: the PCI tree itself.
    EXPECT_EQ(readSysfsUnsigned("/sys/class/simdevices/pci0000:00/0000:00:1c.0", "0000:02:00.0", "device"), 0x5b51u);
}

TEST(Qx410DeviceIterator, AFolderThatCannotBeOpenedIsAnEmptyWalk)
{
    Qx410DeviceIterator it("/sys/class/absent");
    EXPECT_TRUE(it.atEnd());
}

TEST(NoClassDirectory, WithoutTheDriversClassTheWalkIsEmpty)
{
    Qx410DeviceIterator it(kSysfsClassDirectory);
    EXPECT_TRUE(it.atEnd());
}

}  // namespace
