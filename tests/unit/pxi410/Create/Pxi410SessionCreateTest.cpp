// createPxi410Session over the simulated board, the route-library stand-in
// and the client-library stand-in.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ApiFrame.h"
#include "pxi410/Pxi410Session.h"
#include "tamsa.h"
#include "tidex/SimClient.h"
#include "unit/pxi410/Create/EntryFixture.h"
#include "unit/support/mero/MeroStandIn.h"

namespace {

using namespace pxi410test;

class CreatePxi410Session : public EntryTest {
protected:
    void SetUp() override
    {
        EntryTest::SetUp();
        ASSERT_TRUE(client.ok());
        client.reset();
        client.setLogging(true);
        ASSERT_EQ(client.loadScenario(R"({"devices":{"Dev1":{"timeReferences":[{"name":"GPS_1","attributes":{}}]}}})"),
                  0);
    }

    // Nothing is left open. (Reading the route library's call log keeps it
    // loaded, so the library is looked at only where the log was not read.)
    void expectNothingLeft(bool routeLogRead = false)
    {
        EXPECT_EQ(query(kNode, "openNow"), 0);
        if (!routeLogRead) {
            EXPECT_FALSE(meroStandIn::isLoaded());
        }
        EXPECT_EQ(client.liveHandles(), 0);
    }

    tidextest::SimClient client;
};

TEST_F(CreatePxi410Session, OpensTheNodeTheRouteSessionsAndTheManagerOfTheAlias)
{
    // Loaded first, so that its log is on when the session loads it.
    void* const routeLibrary = dlopen(meroStandIn::kLibrary, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(routeLibrary, nullptr) << dlerror();
    meroStandIn::reset();
    auto session = tamsa::createPxi410Session(entry());
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->hasDevice);
    const tamsa::Pxi410DeviceInfo& info = session->getDeviceInfo();
    EXPECT_EQ(info.interface_path, kNode);
    EXPECT_EQ(info.alias, "Dev1");
    EXPECT_EQ(info.device_id, 0x5B51u);
    EXPECT_EQ(info.serial_number, 0x1A2Bu);
    // The node once, read-write and closed on exec.
    EXPECT_EQ(query(kNode, "opens"), 1);
    EXPECT_EQ(query(kNode, "flags"), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(meroStandIn::calls(), (std::vector<std::string>{"createImmediateSession()", "createSession()"}));
    EXPECT_EQ(client.countCalls("qxtdmapi_initialize(\"Dev1\")"), 1);
    // The board answers through the session.
    char driver[16], firmware[16];
    session->revisionQuery(driver, firmware);
    EXPECT_STREQ(firmware, "06/15/17 12:00");

    session.reset();
    EXPECT_EQ(query(kNode, "closes"), 1);
    EXPECT_EQ(client.finalizeCount(), 1);
    EXPECT_EQ(meroStandIn::callsTo("destroySession"), 2u);
    dlclose(routeLibrary);
    expectNothingLeft(true);
}

TEST_F(CreatePxi410Session, SerialNumberTextsAreReadAsHexadecimal)
{
    const struct {
        const char* text;
        uint32_t serial;
    } cases[] = {
        {"1a2b", 0x1A2B},
        {"0x1A2B", 0x1A2B},
        // Kept as the stream reads them: no digits is 0, too large the maximum.
        {"zz", 0},
        {"", 0},
        {"100000000", 0xFFFFFFFFu},
        {" 1A2Bxyz", 0x1A2B},
    };
    for (const auto& c : cases) {
        set(persistent.get(), "serial_number", cJSON_CreateString(c.text));
        EXPECT_EQ(tamsa::createPxi410Session(entry())->getDeviceInfo().serial_number, c.serial) << c.text;
    }
}

TEST_F(CreatePxi410Session, EntryFailuresComeBeforeTheNodeIsOpened)
{
    const struct {
        const char* name;
        bool runtimeMember;
        cJSON* value;
        int32_t code;
        ViStatus reported;
    } cases[] = {
        {"interface_path", true, nullptr, -52006, tamsaerr_deviceNotFound},
        {"interface_path", true, cJSON_CreateNumber(3), -52004, tamsaerr_internalSoftware},
        {"serial_number", false, nullptr, -52006, tamsaerr_deviceNotFound},
        {"alias", false, cJSON_CreateFalse(), -52004, tamsaerr_internalSoftware},
        {"device_id", false, nullptr, -52006, tamsaerr_deviceNotFound},
        // Out of the 32-bit range: a standard numeric failure.
        {"device_id", false, cJSON_CreateNumber(-1), 0, tamsaerr_internalSoftware},
        {"device_id", false, cJSON_CreateNumber(4294967296.0), 0, tamsaerr_internalSoftware},
    };
    for (const auto& c : cases) {
        SetUp();
        set(c.runtimeMember ? runtime.get() : persistent.get(), c.name, c.value);
        const Failure failure = catchFailure([&] {
            try {
                tamsa::createPxi410Session(entry());
            } catch (const qxerr::Exception&) {
                throw;
            } catch (const std::exception&) {
            }
        });
        EXPECT_EQ(failure.code, c.code) << c.name;
        const ViStatus status = tamsa::apiFrame([&] {
            tamsa::createPxi410Session(entry());
            return VI_SUCCESS;
        });
        EXPECT_EQ(status, c.reported) << c.name;
        EXPECT_TRUE(calls(kNode, "open").empty()) << c.name;
        expectNothingLeft();
    }
}

TEST_F(CreatePxi410Session, LaterFailuresReleaseWhatWasMade)
{
    // The node cannot be opened.
    ASSERT_EQ(sim_410_inject(kNode.c_str(), "open", 0, -1, EBUSY, 1), 0);
    EXPECT_EQ(catchFailure([&] { tamsa::createPxi410Session(entry()); }).code, -52031);
    EXPECT_FALSE(meroStandIn::isLoaded());

    // The service has no device of this alias: the library and the node go again.
    ASSERT_EQ(client.loadScenario(R"({"devices":{"Dev2":{}}})"), 0);
    const Failure failure = catchFailure([&] { tamsa::createPxi410Session(entry()); });
    EXPECT_TRUE(failure.raised);
    EXPECT_EQ(query(kNode, "opens"), 1);
    EXPECT_EQ(query(kNode, "closes"), 1);
    expectNothingLeft();
}

}  // namespace
