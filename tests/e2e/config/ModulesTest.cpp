// Modules in the device configuration through the C API: which branch an
// entry reaches by its device id, the aliases new modules get, PXI
// instrument descriptors, and the selection file that a 410 must be named
// in.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

// The tokens of the scenario's enumerable devices and of its stored ones.
const char* const k220t = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";
const char* const k220tOther = "PCI:VEN_ABCD&DEV_5A32&SUBSYS_ABCD0012&REV_01/0000:00:e4";
const char* const kOtherId = "PCI:VEN_ABCD&DEV_1234&SUBSYS_ABCD0012&REV_01/0000:00:e8";
const char* const k410 = "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00";
const char* const kUnplugged = "PCI:VEN_ABCD&DEV_5A32&SUBSYS_ABCD0012&REV_01/0000:00:f0";
const char* const kKept = "FAKE:TAMSA:kept";

// Serial numbers, which tell the opened module: the 220T at PCI 0/0/0, the
// 220T of the other id at PCI 3/14/1 and the 410 at PCI 2/0/0. The
// print-only session leaves the value as it was (0).
constexpr ViInt32 kSerial220t = 0x5A310001;
constexpr ViInt32 kSerial220tOther = 0x5A320002;
constexpr ViInt32 kSerial410 = 0x1A2B;
// The modules' serial-number attribute.
constexpr ViAttr kSerialNumber = 1150001;

// tamsa_init, the serial number of what it opened, and tamsa_close; the
// status of the open.
ViStatus openSerialNumber(const char* name, ViInt32& serialNumber) {
    serialNumber = 0;
    ViSession vi = 0;
    testing::internal::CaptureStderr();
    const ViStatus status = tamsa_init(name, VI_FALSE, VI_FALSE, &vi);
    if (status == VI_SUCCESS) {
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "", kSerialNumber, &serialNumber), VI_SUCCESS) << name;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS) << name;
    }
    testing::internal::GetCapturedStderr();
    return status;
}

class Modules : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chassis.loaded());
        placeModules();
        // The first lookup builds the cache and writes the new devices with
        // their aliases into the file; a name that matches nothing is not
        // searched again in a cache it built.
        ASSERT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
        built = chassis.sessionsOpened();
        ASSERT_TRUE(service.knows(aliasOf(k410)));
    }

    // What the chassis-query library knows before the first build.
    virtual void placeModules() {}

    std::size_t rebuilds() const { return chassis.sessionsOpened() - built; }
    static std::string aliasOf(const char* token) { return aliases()[token]; }

    // Each descriptor opens the module of that serial number, or is not
    // found after one rebuild of the cache.
    struct Descriptor {
        const char* name;
        ViStatus status;
        ViInt32 serialNumber = 0;
    };
    void expectOpens(std::initializer_list<Descriptor> descriptors) {
        for (const Descriptor& d : descriptors) {
            const std::size_t before = rebuilds();
            ViInt32 serialNumber = 0;
            EXPECT_EQ(openSerialNumber(d.name, serialNumber), d.status) << d.name;
            EXPECT_EQ(serialNumber, d.serialNumber) << d.name;
            EXPECT_EQ(rebuilds() - before, d.status == tamsaerr_deviceNotFound ? 1u : 0u) << d.name;
        }
    }

    ChassisQuery chassis;
    ServiceOf410 service;
    std::size_t built = 0;
};

// Both kinds of module are new: devices of the device-interface directory
// are merged before the timing cards of sysfs, and numbered in that order.
TEST_F(Modules, NewModulesAreNumberedDeviceInterfacesFirstThenSysfs) {
    const std::map<std::string, std::string> expected = {
        {k220t, "Sync1"}, {k220tOther, "Sync2"}, {kOtherId, "Sync3"},
        {k410, "Sync4"},  {kUnplugged, "Unplugged"}, {kKept, "Kept"},
    };
    EXPECT_EQ(aliases(), expected);
    expectOpens({{"Sync1", VI_SUCCESS, kSerial220t}, {"Sync2", VI_SUCCESS, kSerial220tOther},
                 {"Sync4", VI_SUCCESS, kSerial410}});
}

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

TEST_F(Modules, PxiDescriptorsOfAPciLocationMatchAModuleEnumeratedThere) {
    expectOpens({
        // Form 0 and form 1.
        {"PXI0::3-14.1::INSTR", VI_SUCCESS, kSerial220tOther},
        {"PXI3::14::1::INSTR", VI_SUCCESS, kSerial220tOther},
        {"pci0::3-14.1", VI_SUCCESS, kSerial220tOther},
        {"PXI0::3-14.2::INSTR", tamsaerr_deviceNotFound},
        {"PXI0::3-14::INSTR", tamsaerr_deviceNotFound},
        // The simulated device without its file sorts first and is
        // present, but 0/0/0 is no location of its own.
        {"PXI0::0-0::INSTR", VI_SUCCESS, kSerial220t},
        {"PXI0::0::INSTR", VI_SUCCESS, kSerial220t},
        // The 410, named by the selection file.
        {"PXI0::2-0::INSTR", VI_SUCCESS, kSerial410},
        // Not descriptors the parser accepts.
        {"PXI1::3-14.1::INSTR", tamsaerr_deviceNotFound},
        {"PXI0::3-14.1::INSTR ", tamsaerr_deviceNotFound},
        {"GPIB0::3::INSTR", tamsaerr_deviceNotFound},
    });
    // The device of another id is found, and refused at once.
    const std::size_t before = rebuilds();
    EXPECT_EQ(openAndClose("PXI5::0::INSTR"), tamsaerr_deviceNotFound);
    EXPECT_EQ(rebuilds(), before);
}

// Nothing knows chassis or slots here: every enumerated module stores -1.
TEST_F(Modules, PxiDescriptorsThatNameNoModuleHereOpenNothing) {
    expectOpens({
        {"PXI0::CHASSIS9::SLOT17", tamsaerr_deviceNotFound},
        {"PXI0::CHASSIS1::SLOT4::INSTR", tamsaerr_deviceNotFound},
        {"PXI0::chassis2::slot3::index7", tamsaerr_deviceNotFound},
        // Descriptors of no single device.
        {"PXI0::MEMACC", tamsaerr_deviceNotFound},
        {"PXI0::5::BACKPLANE", tamsaerr_deviceNotFound},
        {"PXI0::1,2.3", tamsaerr_deviceNotFound},
        {"PXI0::1,2.3::INSTR", tamsaerr_deviceNotFound},
    });
}

// The same machine with a chassis-query library that knows where the
// modules sit: both 220Ts in chassis 1, slot 2 (functions 0 and 1), the 410
// in slot 5.
class ModulesInChassis : public Modules {
protected:
    void placeModules() override {
        chassis.place(0, 0, 0, 1, 2);
        chassis.place(3, 14, 1, 1, 2);
        chassis.place(2, 0, 0, 1, 5);
    }
};

TEST_F(ModulesInChassis, PxiDescriptorsOfAChassisAndSlotMatchTheStoredNumbersOfAPresentModule) {
    expectOpens({
        // Form 2: the function, 0 unless given.
        {"PXI0::CHASSIS1::SLOT2::INSTR", VI_SUCCESS, kSerial220t},
        {"PXI0::CHASSIS1::SLOT2::FUNC0", VI_SUCCESS, kSerial220t},
        {"PXI0::CHASSIS1::SLOT2::FUNC1::INSTR", VI_SUCCESS, kSerial220tOther},
        {"PXI0::CHASSIS1::SLOT2::FUNC2", tamsaerr_deviceNotFound},
        {"PXI0::chassis1::slot5", VI_SUCCESS, kSerial410},
        // Form 3: the position among the present modules of that slot, in
        // token order.
        {"PXI0::chassis1::slot2::index0", VI_SUCCESS, kSerial220t},
        {"PXI0::CHASSIS1::SLOT2::INDEX1::INSTR", VI_SUCCESS, kSerial220tOther},
        {"PXI0::CHASSIS1::SLOT2::INDEX2", tamsaerr_deviceNotFound},
        {"PXI0::CHASSIS1::SLOT5::INDEX0", VI_SUCCESS, kSerial410},
        // The 220T stored in slot 3 is not present.
        {"PXI0::CHASSIS1::SLOT3", tamsaerr_deviceNotFound},
        {"PXI0::CHASSIS1::SLOT3::INDEX0", tamsaerr_deviceNotFound},
        {"PXI0::CHASSIS2::SLOT2", tamsaerr_deviceNotFound},
        {"PXI0::CHASSIS9::SLOT17", tamsaerr_deviceNotFound},
        {"PXI0::1::BACKPLANE", tamsaerr_deviceNotFound},
    });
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
        // The file opens, but holds no number: it selects nothing.
        {"", tamsaerr_deviceNotFound},
        {"\n", tamsaerr_deviceNotFound},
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
