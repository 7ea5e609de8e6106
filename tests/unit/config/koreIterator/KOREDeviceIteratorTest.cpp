// Runs inside a simulated machine (simhost) whose /proc/driver/qx tree comes
// from kore-devices.scenario; the NoDriver case runs in one without a tree.
#include "config/KOREDeviceIteratorWithBusToken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unit/support/cJSONUtils/JsonTestHelpers.h"

namespace {

using Iterator = qxjsonconfig::internal::KOREDeviceIteratorWithBusToken<
    qxjsonconfig::internal::KOREPersistentTokenPCI>;

struct Device {
    std::string matchingToken;
    std::string interfacePath;
    std::string persistentToken;
};

TEST(KOREDeviceIterator, WalksTheDevicesOfOneInterfaceInSortedOrder)
{
    Iterator it("tamsa_tamsa");
    std::vector<Device> devices;
    for (; !it.atEnd(); it.next()) {
        devices.push_back({it.getDeviceMatchingToken(), it.getInterfacePath(), it.getPersistentToken()});
        // Asking twice gives the same answer.
        EXPECT_EQ(it.getPersistentToken(), devices.back().persistentToken);
    }
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].matchingToken, "pxi0");
    EXPECT_EQ(devices[0].interfacePath, "/dev/qxk/pxi0");
    // Printed in full beyond four digits; an empty slot path keeps the "/".
    EXPECT_EQ(devices[0].persistentToken, "PCI:VEN_12345&DEV_5A32&SUBSYS_0001FFFF&REV_0A/");
    EXPECT_EQ(devices[1].matchingToken, "pxi1");
    EXPECT_EQ(devices[1].interfacePath, "/dev/qxk/pxi1");
    EXPECT_EQ(devices[1].persistentToken, "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0");
}

TEST(KOREDeviceIterator, ReadsStringAndNumberPropertiesOfTheCurrentDevice)
{
    Iterator it("tamsa_tamsa");
    it.next();
    ASSERT_EQ(it.getDeviceMatchingToken(), "pxi1");

    std::string text = "old";
    it.getBusStringProperty("pciSlotPath", text);
    EXPECT_EQ(text, "0000:00:e0");
    it.getDeviceStringProperty("serialNumber", text);
    EXPECT_EQ(text, "01A2B3C4");
    it.getDeviceStringProperty("model", text);  // a file of 0 bytes
    EXPECT_EQ(text, "");

    uint32_t number = 0;
    it.getBusU32Property("pciBusNumber", number);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(catchFailure([&] { it.getDeviceU32Property("pciBusNumber", number); }).code, -52006);  // wrong group
    EXPECT_EQ(catchFailure([&] { it.getDeviceStringProperty("absent", text); }).code, -52006);
}

TEST(KOREDeviceIterator, PropertyFilesOutOfShape)
{
    Iterator it("tamsa_odd");
    ASSERT_FALSE(it.atEnd());
    ASSERT_EQ(it.getDeviceMatchingToken(), "odd");

    uint32_t number = 0xAABBCCDD;
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("pciDeviceID", number); }).code, -52019);  // 5 bytes
    // A 2-byte file overwrites only the low bytes.
    it.getBusU32Property("pciSubsystemID", number);
    EXPECT_EQ(number, 0xAABB1234u);
    EXPECT_EQ(catchFailure([&] { it.getBusU32Property("pciRevision", number); }).code, -52006);
    EXPECT_EQ(number, 0xAABB1234u);

    // One unreadable property fails the whole token.
    std::string token = "untouched";
    EXPECT_EQ(catchFailure([&] { token = it.getPersistentToken(); }).code, -52019);
    EXPECT_EQ(token, "untouched");

    it.next();
    EXPECT_TRUE(it.atEnd());
}

TEST(NoDriver, WithoutTheDriversTreeTheIteratorIsAtItsEnd)
{
    Iterator it("tamsa_tamsa");
    EXPECT_TRUE(it.atEnd());
}

}  // namespace
