// Devices known only from the configuration file, in a machine where
// nothing is enumerable: a simulated entry is present without its file,
// one that is not simulated is not, and the service's name is never a
// device alias. Also how often a name that matches nothing builds.
#include <gtest/gtest.h>

#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

class StoredEntries : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(chassis.loaded()); }

    ChassisQuery chassis;
};

TEST_F(StoredEntries, AStoredSimulatedEntryIsPresentWithoutItsFile) {
    bool printOnly = false;
    EXPECT_EQ(openAndClose("Kept", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
    EXPECT_EQ(openAndClose("kept", printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);
}

TEST_F(StoredEntries, TheServiceNameOpensTheServiceWhateverDeviceHasItAsAlias) {
    bool printOnly = true;
    EXPECT_EQ(openAndClose("system", printOnly), VI_SUCCESS);
    EXPECT_FALSE(printOnly);
    // It never reached the configuration.
    EXPECT_EQ(chassis.sessionsOpened(), 0u);
    EXPECT_EQ(openAndClose("SYSTEM", printOnly), VI_SUCCESS);
    EXPECT_FALSE(printOnly);
    EXPECT_EQ(chassis.sessionsOpened(), 0u);
}

// A name that matches nothing, and the alias of an entry that is not
// present, the same way.
class NotFound : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(chassis.loaded()); }

    ChassisQuery chassis;
};

TEST_P(NotFound, BuildsOnceOnAnEmptyCacheAndRebuildsOnceOnAFilledOne) {
    EXPECT_EQ(openAndClose(GetParam()), tamsaerr_deviceNotFound);
    EXPECT_EQ(chassis.sessionsOpened(), 1u);
    EXPECT_EQ(openAndClose(GetParam()), tamsaerr_deviceNotFound);
    EXPECT_EQ(chassis.sessionsOpened(), 2u);
    // A name that is found costs no build.
    EXPECT_EQ(openAndClose("Kept"), VI_SUCCESS);
    EXPECT_EQ(chassis.sessionsOpened(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, NotFound, testing::Values("NoSuchDevice", "Unplugged"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
