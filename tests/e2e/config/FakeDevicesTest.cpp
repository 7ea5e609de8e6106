// Simulated devices through the C API: the configuration file the first
// device lookup creates, when it is written again, opening by alias, and
// the rebuild that a name not in the cache causes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

const std::string kDev1 = "FAKE:TAMSA:dev1";
const std::string kDev2 = "FAKE:TAMSA:dev2";
const std::string kDev3 = "FAKE:TAMSA:dev3";

class FakeDevices : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(chassis.loaded()); }

    ChassisQuery chassis;
};

TEST_F(FakeDevices, TheFirstLookupCreatesTheFileWithTheMergedDevices) {
    // Service names never reach the configuration.
    ASSERT_EQ(openAndClose("SyncTestInternal___"), VI_SUCCESS);
    EXPECT_FALSE(exists(kConfigFile));

    bool printOnly = false;
    EXPECT_EQ(openAndClose("Sync1", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
    ASSERT_TRUE(exists(kConfigFile));
    EXPECT_EQ(permissions(kConfigFile), 0666u);

    std::map<std::string, std::string> serials;
    std::set<std::string> aliasesGiven;
    for (const StoredDevice& d : storedDevices()) {
        serials[d.token] = d.serialNumber;
        aliasesGiven.insert(d.alias);
    }
    EXPECT_EQ(serials, (std::map<std::string, std::string>{{kDev1, "F0000001"}, {kDev2, "F0000002"}}));
    EXPECT_EQ(aliasesGiven, (std::set<std::string>{"Sync1", "Sync2"}));

    // The second device, whose id is a 220T's, is simulated all the same.
    EXPECT_EQ(openAndClose("Sync2", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
}

TEST_F(FakeDevices, LaterLookupsAndALaterProcessLeaveTheFileAsItIs) {
    ASSERT_EQ(openAndClose("Sync1"), VI_SUCCESS);
    const std::string written = readFile(kConfigFile);
    makeOld(kConfigFile);

    EXPECT_EQ(openAndClose("Sync2"), VI_SUCCESS);
    // A process of its own builds its cache from the file and the devices
    // again, and finds nothing to change.
    EXPECT_EQ(runProgram({CONFIG_OPEN_PROGRAM, "Sync1", "sync2"}), 0);

    EXPECT_EQ(modified(kConfigFile), kOldTime);
    EXPECT_EQ(readFile(kConfigFile), written);
}

TEST_F(FakeDevices, AnUnknownNameRebuildsOnceAndAnUnchangedFileIsNotWritten) {
    ASSERT_EQ(openAndClose("Sync1"), VI_SUCCESS);
    makeOld(kConfigFile);
    const std::size_t afterBuild = chassis.sessionsOpened();

    EXPECT_EQ(openAndClose("Sync3"), tamsaerr_deviceNotFound);
    EXPECT_EQ(chassis.sessionsOpened(), afterBuild + 1);
    // The cache that the failed call rebuilt was not built by the next one.
    EXPECT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
    EXPECT_EQ(chassis.sessionsOpened(), afterBuild + 2);

    EXPECT_EQ(modified(kConfigFile), kOldTime);
}

TEST_F(FakeDevices, AliasesMatchIgnoringAsciiCaseOnly) {
    for (const char* name : {"Sync1", "sync1", "SYNC2", "sYnC2"}) {
        bool printOnly = false;
        EXPECT_EQ(openAndClose(name, printOnly), VI_SUCCESS) << name;
        EXPECT_TRUE(printOnly) << name;
    }
    for (const char* name : {"Sync1 ", " Sync1", "Sync01", "Sync", "Sync1\t"}) {
        EXPECT_EQ(openAndClose(name), tamsaerr_deviceNotFound) << '"' << name << '"';
    }
}

TEST_F(FakeDevices, ANewSimulatedDeviceJoinsAtTheNextRebuildWithTheNextAlias) {
    ASSERT_EQ(openAndClose("Sync1"), VI_SUCCESS);
    const std::map<std::string, std::string> before = aliases();
    writeFile(std::string(kConfigDirectory) + "/dev3.fake", fakeDevice("F0000003", 6));

    // Found in the cache: no rebuild, so the new file is not merged yet.
    EXPECT_EQ(openAndClose("Sync2"), VI_SUCCESS);
    EXPECT_EQ(aliases(), before);

    bool printOnly = false;
    EXPECT_EQ(openAndClose("Sync3", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
    std::map<std::string, std::string> expected = before;
    expected[kDev3] = "Sync3";
    EXPECT_EQ(aliases(), expected);
}

}  // namespace
