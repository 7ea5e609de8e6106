// A 220T session made from a device entry: the identity it reads, and the
// failures of each step, after which whatever was made is released again
// (the device file closed, the route library unloaded).
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simdrv/RemoteCallDevice.h"
#include "unit/pxie220t/Session/SessionBench.h"
#include <tamsa.h>

namespace {

using namespace tamsa::pxie220t;
using sessionbench::EntryJson;
using sessionbench::kPath;
using sessionbench::thrownCode;
using Lines = std::vector<std::string>;

// Index 0 is the open and index 1 the close. A comparison with the whole list requires exactly one
// open and then one close, so a leaked file or a second open shows as a difference.
const Lines kOpenedAndClosed = {std::string("open ") + kPath, std::string("close ") + kPath};

class SessionCreation : public sessionbench::SessionBench {
protected:
    // Reads through the public getter, which writes to the output pointer. A failure surfaces as
    // an exception and ends the test.
    ViInt32 int32Attribute(ViAttr attribute) {
        ViInt32 value = 0;
        session->getAttributeViInt32("", attribute, &value);
        return value;
    }
};

TEST_F(SessionCreation, TheSerialNumberIsReadAsHexadecimalByStreamExtraction) {
    // The rules are those of extracting a 32-bit unsigned number in hex: leading blanks are
    // skipped, case and a 0x prefix do not matter, and reading stops at the first character that
    // is no digit. 1A2B is 4096 + 2560 + 32 + 11 = 6699, also with xyz behind it. Text without
    // digits gives 0, and a value too wide, such as the nine digits 123456789, ends at the largest
    // 32-bit number.
    const struct {
        const char* text;
        uint32_t serialNumber;
    } cases[] = {
        {"1A2B", 6699},       {"1a2b", 6699}, {" \t1A2B", 6699},         {"xyz", 0},
        {"0x10", 16},         {"0X10", 16},   {"1A2Bxyz", 6699},         {"", 0},
        {"FFFFFFFF", 4294967295u},            {"123456789", 4294967295u}, {"FFFFFFFFFFFFFFFFFFFF", 4294967295u},
    };
    for (const auto& c : cases) {
        EntryJson json;
        json.setString(1, "serial_number", c.text);
        session = tamsa::Pxie220tSession::create(json.entry());
        // Counted after creation, so that the comparison below covers the attribute read alone.
        const size_t remoteCalls = sim_220t_callCount(kPath);
        // The attribute is signed: FFFFFFFF comes back as -1, and the cast turns it into
        // 4294967295 again.
        EXPECT_EQ(static_cast<uint32_t>(int32Attribute(TAMSA_ATTR_SERIAL_NUMBER)), c.serialNumber) << c.text;
        EXPECT_EQ(sim_220t_callCount(kPath), remoteCalls) << "the serial number is not asked of the device";
        // Ends this session before the next is created; assignment alone would create the new one
        // while the old one still stood.
        session.reset();
    }
}

TEST_F(SessionCreation, TheSessionHoldsTheEntrysIdentityAndIsBoundToTheModule) {
    // Two ids, so that a fixed answer could not pass.
    for (const uint32_t deviceId : {0x5A31u, 0x5A32u}) {
        EntryJson json;
        json.setNumber(1, "device_id", deviceId);
        // Counted before creation, unlike in the serial number test, so that calls made by
        // creation would show too.
        const size_t remoteCalls = sim_220t_callCount(kPath);
        session = tamsa::Pxie220tSession::create(json.entry());
        EXPECT_TRUE(session->hasDevice);
        EXPECT_EQ(session->id, 0u);
        EXPECT_EQ(int32Attribute(TAMSA_ATTR_DEVICE_ID), static_cast<ViInt32>(deviceId));
        EXPECT_EQ(int32Attribute(TAMSA_ATTR_SERIAL_NUMBER), 0x1A2B);
        EXPECT_EQ(sim_220t_callCount(kPath), remoteCalls) << "neither creation nor the identity asks the module";
        // The experts are the session's own and answer for the module.
        EXPECT_NE(session->getTerminalExpert(), nullptr);
        EXPECT_NE(session->getPrivilegeExpert(), nullptr);
        EXPECT_NE(session->getClockGenerationExpert(), nullptr);
        ASSERT_NE(session->getRoutingExpert(), nullptr);
        // Set only after the call count was compared. The expert must turn this register value
        // into a source name, which shows that it reads this module.
        setReg(0x200104, 0, 122);
        EXPECT_EQ(session->getRoutingExpert()->GetFrontSyncClockSource(), "PXIe_Clk100");
        session.reset();
        EXPECT_FALSE(meroStandIn::isLoaded());
    }
    // The order matters: the first session's file is closed before the second one is opened.
    EXPECT_EQ(deviceFileOperations(), (Lines{kOpenedAndClosed[0], kOpenedAndClosed[1], kOpenedAndClosed[0],
                                             kOpenedAndClosed[1]}));
}

TEST_F(SessionCreation, WithoutAnInterfacePathTheLoadedLibraryIsUnloadedAgain) {
    EntryJson json;
    // Part 0 of the entry carries the interface path; part 1 carries the alias, device id and
    // serial number.
    json.remove(0, "interface_path");
    EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(json.entry()); }), -52006);
    EXPECT_FALSE(meroStandIn::isLoaded());
    EXPECT_EQ(deviceFileOperations(), Lines{});

    // Puts the member back with the wrong type: an absent member gives -52006, a mistyped one
    // -52004.
    json.setNumber(0, "interface_path", 7);
    EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(json.entry()); }), -52004);
    EXPECT_FALSE(meroStandIn::isLoaded());
}

TEST_F(SessionCreation, ADeviceFileThatCannotBeOpenedFailsWithTheDeviceAccessCode) {
    EntryJson missing;
    missing.setString(0, "interface_path", "/dev/qxsim/no-such-module");
    std::string detail;
    // An absent file gives the same code as an absent member, so the detail is looked at as well.
    EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(missing.entry()); }, &detail), -52006);
    EXPECT_NE(detail.find(R"("file":)"), std::string::npos) << detail;
    EXPECT_FALSE(meroStandIn::isLoaded());

    // The lookup returns a more general device type; failNext needs the concrete one.
    auto device = std::dynamic_pointer_cast<simdrv::RemoteCallDevice>(simdrv::findDevice(kPath));
    ASSERT_NE(device, nullptr);
    // Applies to the next open, so it is set just before the creation that must meet it.
    device->failNext("open", EACCES);
    EntryJson refused;
    EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(refused.entry()); }), -52026);
    EXPECT_FALSE(meroStandIn::isLoaded());
    // The refused open is the only one; no file is left open.
    EXPECT_EQ(deviceFileOperations(), Lines{kOpenedAndClosed[0]});
}

TEST_F(SessionCreation, AMissingOrMistypedAliasOrDeviceIdReleasesEverything) {
    const struct {
        const char* what;
        std::function<void(EntryJson&)> change;
        int32_t code;
    } cases[] = {
        {"no alias", [](EntryJson& j) { j.remove(1, "alias"); }, -52006},
        {"alias a number", [](EntryJson& j) { j.setNumber(1, "alias", 1); }, -52004},
        {"no device id", [](EntryJson& j) { j.remove(1, "device_id"); }, -52006},
        {"device id a text", [](EntryJson& j) { j.setString(1, "device_id", "0x5A31"); }, -52004},
        {"no serial number", [](EntryJson& j) { j.remove(1, "serial_number"); }, -52006},
    };
    for (const auto& c : cases) {
        // Starts each row with an empty record of file operations, since the comparison allows
        // just one open and one close. The device has to be added again after it.
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        EntryJson json;
        c.change(json);
        EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(json.entry()); }), c.code) << c.what;
        EXPECT_EQ(deviceFileOperations(), kOpenedAndClosed) << c.what;
        EXPECT_FALSE(meroStandIn::isLoaded()) << c.what;
    }
}

TEST_F(SessionCreation, ADeviceIdOutsideThirtyTwoBitsIsARangeError) {
    // The nearest whole numbers outside the range: -1 lies below 0, and 4294967296 is one more
    // than 4294967295. The conversion's own exception comes through, not a status code, and the
    // base class named here covers both directions.
    for (const double id : {-1.0, 4294967296.0}) {
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        EntryJson json;
        json.setNumber(1, "device_id", id);
        EXPECT_THROW(tamsa::Pxie220tSession::create(json.entry()), boost::numeric::bad_numeric_cast) << id;
        EXPECT_EQ(deviceFileOperations(), kOpenedAndClosed) << id;
        EXPECT_FALSE(meroStandIn::isLoaded()) << id;
    }
}

TEST_F(SessionCreation, AFailingExpertReleasesTheLibraryAndTheDeviceFile) {
    // The stand-in is reached through a handle of the test's own, not by a
    // lookup in the whole process, which would keep it loaded for good.
    void* standIn = dlopen(meroStandIn::kLibrary, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(standIn, nullptr) << dlerror();
    using Inject = int32_t(const char*, int32_t, uint32_t, int32_t);
    auto* inject = reinterpret_cast<Inject*>(dlsym(standIn, "sim_meroInjectFailure"));
    ASSERT_NE(inject, nullptr);
    constexpr int32_t kRouteError = -89140;
    // Must be injected while the test's handle keeps the library loaded: the session then loads
    // the same copy, with the fault still in it.
    ASSERT_EQ(inject("createImmediateSession", kRouteError, 0, 1), 0);

    EntryJson json;
    EXPECT_EQ(thrownCode([&] { tamsa::Pxie220tSession::create(json.entry()); }), kRouteError);
    EXPECT_EQ(deviceFileOperations(), kOpenedAndClosed);
    // The test's own handle would keep the library loaded too, so it is given up before the check.
    dlclose(standIn);
    EXPECT_FALSE(meroStandIn::isLoaded()) << "the failed session kept the route library";
}

}  // namespace
