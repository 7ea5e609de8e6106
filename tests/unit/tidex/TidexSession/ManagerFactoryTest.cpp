// The manager factory and the time-reference session's own factory over
// the client-library stand-in.
#include <gtest/gtest.h>

#include <tamsa.h>

#include "tidex/SimClient.h"
#include "tidex/TidexSession.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tamsa::TidexSession;
using tidextest::raisedBy;

// No SimClient is created here, unlike in the other tests of this suite, so the last check sees
// only what the createTidexManager calls did.
TEST(ManagerFactoryTest, InvalidNameFailsBeforeAnyLibraryIsLoaded) {
    for (const char* name : {"sync://localhost/", "sync://localhost/a/b", "sync://[::1]:8080/system", "system"}) {
        tidextest::Raised raised = raisedBy([&] { TidexSession::createTidexManager(name); });
        EXPECT_EQ(raised.code, tamsaerr_invalidResourceNameFormat) << name;
    }
    EXPECT_FALSE(tidextest::clientLibraryLoaded());
}

TEST(ManagerFactoryTest, LocalHostsOpenTheClientSessionOnTheDevicePath) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    sim.setLogging(true);
    ASSERT_EQ(sim.loadScenario(R"({"devices":{"system":{},"PXI1Slot2":{}}})"), 0);
    for (const char* name : {"sync://localhost/system", "sync://127.0.0.1/system", "sync://localhost/PXI1Slot2"}) {
        sim.clearCallLog();
        // The finalize count runs on across the loop, so the check after the reset compares it
        // with this baseline. The call log is cleared in each round, which is why countCalls can
        // expect exactly 1.
        const int finalized = sim.finalizeCount();
        auto manager = TidexSession::createTidexManager(name);
        ASSERT_TRUE(manager) << name;
        const std::string path = std::string(name).substr(std::string(name).rfind('/') + 1);
        // The whole log is compared, so one extra client call while the manager is created would
        // fail the test.
        EXPECT_EQ(sim.callLog(), "qxtdmapi_initialize(\"" + path + "\")\n");
        EXPECT_EQ(sim.liveHandles(), 1);
        manager.reset();
        EXPECT_EQ(sim.finalizeCount(), finalized + 1);
        EXPECT_EQ(sim.countCalls("qxtdmapi_finalize("), 1);
        EXPECT_EQ(sim.liveHandles(), 0);
    }
}

TEST(ManagerFactoryTest, OtherHostsAreNotServedByTheClientLibrary) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    sim.setLogging(true);
    // The host is matched by its exact text: upper case, the IPv6 loopback and another address of
    // the 127 range all miss.
    for (const char* name : {"sync://LOCALHOST/system", "sync://[::1]/system", "sync://127.0.0.2/system"}) {
        sim.clearCallLog();
        // Whether the call raises is left open here; only the absence of an initialize call
        // counts. An exception of another type still fails the test.
        try {
            TidexSession::createTidexManager(name);
        } catch (const qxerr::Exception&) {
        }
        EXPECT_EQ(sim.countCalls("qxtdmapi_initialize("), 0) << name;
    }
}

TEST(ManagerFactoryTest, InitializeFailuresAreReportedAsTheLibrarySaysOrAsALoadFailure) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    tidextest::Raised raised = raisedBy([] { TidexSession::createTidexManager("sync://localhost/nothing"); });
    // The status for an unknown device reaches the caller unchanged, whereas the injected -52005
    // below is turned into tamsaerr_libLoadFailure.
    EXPECT_EQ(raised.code, -52006);

    sim.injectStatus("qxtdmapi_initialize", -52005, R"({"any":"detail"})");
    raised = raisedBy([] { TidexSession::createTidexManager("sync://localhost/system"); });
    EXPECT_EQ(raised.code, tamsaerr_libLoadFailure);
    EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "createTidexManager");
    // The injected detail does not survive the change of code; the raised detail is built anew and
    // names createTidexManager.
    EXPECT_EQ(raised.member({"any"}), nullptr);
    // A failed initialize yields no session, so nothing may be finalized after either failure.
    EXPECT_EQ(sim.finalizeCount(), 0);
}

TEST(ManagerFactoryTest, TwoSessionsShareTheLibraryAndCloseIndependently) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    auto first = tamsa::createTidexSession("sync://localhost/system");
    auto second = tamsa::createTidexSession("sync://127.0.0.1/system");
    EXPECT_EQ(sim.liveHandles(), 2);
    // Closing one session must finalize its own handle only; the names query below shows that the
    // other still works.
    first.reset();
    EXPECT_EQ(sim.finalizeCount(), 1);
    std::string names;
    second->getTimeReferenceNames(names);
    EXPECT_EQ(names, "IEEE 1588-2008_1,GPS_1,PPS_1");
    second.reset();
    EXPECT_EQ(sim.finalizeCount(), 2);
    EXPECT_EQ(sim.liveHandles(), 0);
    EXPECT_TRUE(tidextest::clientLibraryLoaded());
}


} // namespace
