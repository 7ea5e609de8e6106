// Runs inside a simulated machine (simhost) whose configuration folder
// /var/lib/tamsa comes from fake-devices.scenario.
#include "config/SyncFakeDeviceIterator.h"

#include "config/LockableFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using tamsacfx::SyncFakeDeviceIterator;

TEST(SyncFakeDeviceIterator, TakesExactlyTheRegularFilesNamedWithTheExtensionFake)
{
    // The folder the session factory passes is the scenario's.
    ASSERT_EQ(qxjsonconfig::getConfigDirectory(), "/var/lib/tamsa");
    SyncFakeDeviceIterator it(qxjsonconfig::getConfigDirectory());
    // Token and serial number of every device; the directory's order is
    // the file system's, so it is not compared.
    std::map<std::string, std::string> devices;
    for (; !it.atEnd(); it.next()) {
        const std::string token = it.getPersistentToken();
        EXPECT_EQ(it.getInterfacePath(), token);
        EXPECT_EQ(it.getDeviceMatchingToken(), token);
        std::string serial;
        it.getDeviceStringProperty("serialNumber", serial);
        EXPECT_TRUE(devices.emplace(token, serial).second) << token;
    }
    const std::map<std::string, std::string> expected = {
        {"FAKE:TAMSA:a", "5A000001"},
        {"FAKE:TAMSA:", "5A000002"},     // .fake
        {"FAKE:TAMSA:a.b", "5A000003"},  // a.b.fake
        {"FAKE:TAMSA:file", "5A000004"}, // a link to a regular file
    };
    EXPECT_EQ(devices, expected);
}

TEST(SyncFakeDeviceIterator, ADeviceFileHoldsEveryPropertyTheConfigurationReads)
{
    SyncFakeDeviceIterator it("/var/lib/tamsa");
    for (; !it.atEnd(); it.next()) {
        SCOPED_TRACE(it.getPersistentToken());
        for (const char* name : {"pciBusNumber", "pciDeviceNumber", "pciFunctionNumber", "pcieLinkWidth",
                                 "pcieMaxLinkWidth", "pciRevision", "pcieTransferRate", "pcieMaxTransferRate",
                                 "pciDeviceID", "pciSubsystemID"}) {
            uint32_t value = 0;
            EXPECT_NO_THROW(it.getBusU32Property(name, value)) << name;
        }
    }
}

}  // namespace
