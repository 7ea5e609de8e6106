// Modules in the device configuration through the C API: which branch an
// entry reaches by its device id, PXI instrument descriptors, and the
// selection file that a 410 must be named in.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

// The tokens of the scenario's enumerable devices.
const char* const k220t = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";
const char* const k220tOther = "PCI:VEN_ABCD&DEV_5A32&SUBSYS_ABCD0012&REV_01/0000:00:e4";
const char* const kOtherId = "PCI:VEN_ABCD&DEV_1234&SUBSYS_ABCD0012&REV_01/0000:00:e8";
const char* const k410 = "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00";

class Modules : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chassis.loaded());
        // The first lookup builds the cache and writes the new devices with
        // their aliases into the file; a name that matches nothing is not
        // searched again in a cache it built.
        ASSERT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
        built = chassis.sessionsOpened();
        ASSERT_TRUE(service.knows(aliasOf(k410)));
    }

    std::size_t rebuilds() const { return chassis.sessionsOpened() - built; }
    static std::string aliasOf(const char* token) { return aliases()[token]; }

    ChassisQuery chassis;
    ServiceOf410 service;
    std::size_t built = 0;
};

TEST_F(Modules, BothIdsOfThe220tReachTheClockRouterBranch) {
    for (const char* token : {k220t, k220tOther}) {
        const std::string alias = aliasOf(token);
        ASSERT_FALSE(alias.empty()) << token;
        EXPECT_EQ(openAndClose(alias.c_str()), kOpenedPxie220t) << alias;
    }
    EXPECT_EQ(rebuilds(), 0u);
}

TEST_F(Modules, APresentDeviceOfAnotherIdIsNotFoundAtOnce) {
    const std::string alias = aliasOf(kOtherId);
    ASSERT_FALSE(alias.empty());
    EXPECT_EQ(openAndClose(alias.c_str()), tamsaerr_deviceNotFound);
    EXPECT_EQ(rebuilds(), 0u);
}

TEST_F(Modules, AStoredEntryThatIsNotPresentIsNotFoundAfterTheRebuild) {
    EXPECT_EQ(openAndClose("Unplugged"), tamsaerr_deviceNotFound);
    EXPECT_EQ(rebuilds(), 1u);
}

TEST_F(Modules, PxiDescriptorsMatchTheRuntimePciLocation) {
    struct Case {
        const char* descriptor;
        ViStatus status;
    };
    const Case cases[] = {
        // The second 220T at bus 3, device 14, function 1: form 0 and form 1.
        {"PXI0::3-14.1::INSTR", kOpenedPxie220t},
        {"PXI3::14::1::INSTR", kOpenedPxie220t},
        {"pci0::3-14.1", kOpenedPxie220t},
        {"PXI0::3-14.2::INSTR", tamsaerr_deviceNotFound},
        {"PXI0::3-14::INSTR", tamsaerr_deviceNotFound},
        // Chassis and slot give no PCI location: bus 0, device 0, function
        // 0, where the first 220T stands (and, after it in token order, the
        // stored one that is not present).
        {"PXI0::CHASSIS1::SLOT2::INSTR", kOpenedPxie220t},
        // The 410 at bus 2, named by the selection file.
        {"PXI0::2-0::INSTR", kOpenedPxi410},
        // The device of another id.
        {"PXI5::0::INSTR", tamsaerr_deviceNotFound},
        // Not descriptors the parser accepts.
        {"PXI1::3-14.1::INSTR", tamsaerr_deviceNotFound},
        {"PXI0::3-14.1::INSTR ", tamsaerr_deviceNotFound},
        {"GPIB0::3::INSTR", tamsaerr_deviceNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openAndClose(c.descriptor), c.status) << c.descriptor;
    }
}

TEST_F(Modules, A410OpensOnlyWhenTheSelectionFileNamesItsSerialNumber) {
    const std::string alias = aliasOf(k410);
    ASSERT_FALSE(alias.empty());
    struct Case {
        std::optional<std::string> selection;  // none: no file
        ViStatus status;
    };
    const Case cases[] = {
        {"0x1a2b\n", kOpenedPxi410},
        {"1A2B", kOpenedPxi410},
        {"0x1a2c\n", tamsaerr_deviceNotFound},
        {std::nullopt, tamsaerr_deviceNotFound},
        // The file opens, but holds no number.
        {"", tamsaerr_internalSoftware},
        {"\n", tamsaerr_internalSoftware},
    };
    for (const Case& c : cases) {
        const std::string shown = c.selection ? '"' + *c.selection + '"' : std::string("no file");
        if (c.selection) {
            writeFile(kSelectionFile, *c.selection);
        } else {
            std::remove(kSelectionFile);
        }
        EXPECT_EQ(openAndClose(alias.c_str()), c.status) << shown;
    }
    // The selection file is read at each open; the cache is never rebuilt
    // for it.
    EXPECT_EQ(rebuilds(), 0u);
}

}  // namespace
