// Time-reference sessions on a remote host through the C API of the built
// library, against the web service on 127.0.0.2 (and [::1]) port 80 of the
// simulated machine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <tamsa.h>

#include "common/ExitingChild.h"
#include "common/ServiceProcess.h"
#include "e2e/remote/RemoteSupport.h"
#include "tdmmodel/ServiceModel.h"
#include "tidex/SimClient.h"

// The graphical environment's clean-up registration, recorded; the other
// host functions stay absent.
static std::vector<uintptr_t> cleanupRegistrations;

// C linkage leaves the name unmangled, as a lookup by the plain function name needs. It stores
// only the argument, never the procedure, so nothing recorded here is ever called back.
extern "C" int32_t GwRegisterCleanup(tamsa_CleanupProc, uintptr_t argument, int32_t mode) {
    // A call with mode 0 is answered with 0 like the others but leaves no entry, so a test that
    // compares the whole vector sees only calls with a nonzero mode.
    if (mode != 0)
        cleanupRegistrations.push_back(argument);
    return 0;
}

namespace {

using remotetest::getTime;
using remotetest::startService;
using remotetest::timeReferenceNames;
using serviceprocess::ServiceProcess;

// Joins method and target with a space, as in "GET /tamsawebs/devices", in the order requests()
// gives them. Headers and bodies are left out, so tests that care about those read the requests
// themselves.
std::vector<std::string> targets(const tamsawebs::WebService& service) {
    std::vector<std::string> seen;
    for (const tamsawebs::Request& request : service.requests())
        seen.push_back(request.method + " " + request.target);
    return seen;
}

// Walks one session through open, list, time, persist and close, then compares the complete
// request log with the calls made.
TEST(RemoteApiTest, ASystemSessionListsReadsTheTimeAndPersists) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_NE(vi, 0u);

    const remotetest::Names names = timeReferenceNames(vi);
    EXPECT_EQ(names.status, VI_SUCCESS);
    EXPECT_EQ(names.text, "IEEE 1588-2008_1,GPS_1,PPS_1");

    const remotetest::Time time = getTime(vi);
    EXPECT_EQ(time.status, VI_SUCCESS);
    EXPECT_EQ(time.seconds, 1700000000u);
    EXPECT_EQ(time.nanoseconds, 123456789u);

    EXPECT_EQ(tamsa_PersistConfig(vi), VI_SUCCESS);
    // The status of the call alone would not show that the service acted on it, so the count is
    // looked up in the service's own model.
    EXPECT_NE(service->model().stateJson().find("\"persists\":1"), std::string::npos);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);

    // The list is taken after the close and compared whole, so a repeated lookup, a changed order
    // or a request sent by tamsa_close would fail here.
    EXPECT_EQ(targets(*service), (std::vector<std::string>{
                                     "GET /tamsawebs/devices",
                                     "GET /tamsawebs/sync_1?attribute=allTimeReferences",
                                     "GET /tamsawebs/sync_1?attribute=epochOffsetInNsec",
                                     "PUT /tamsawebs/sync_1/persist",
                                 }));
    EXPECT_EQ(service->headerViolations(), std::vector<std::string>{});
}

TEST(RemoteApiTest, TheDevicePathMustBeTheServicesDevice) {
    auto service = startService();
    ASSERT_TRUE(service);
    struct Case {
        const char* name;
        ViStatus status;
    };
    for (const Case& c : {Case{"sync://127.0.0.2/sync_1", VI_SUCCESS}, Case{"SYNC://127.0.0.2/system", VI_SUCCESS},
                          Case{"sync://127.0.0.2/other", tamsaerr_remoteDeviceResourceNotFound},
                          Case{"sync://127.0.0.2/Sync_1", tamsaerr_remoteDeviceResourceNotFound}}) {
        SCOPED_TRACE(c.name);
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(c.name, VI_FALSE, VI_FALSE, &vi), c.status);
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(timeReferenceNames(vi).text, "IEEE 1588-2008_1,GPS_1,PPS_1");
            EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
        } else {
            EXPECT_EQ(vi, 0u);
        }
    }
}

// The brackets keep the colons of the address apart from a port. They must survive into the Host
// header, which carries no port here because 80 is the default for HTTP.
TEST(RemoteApiTest, AnIpv6HostIsReachedInBrackets) {
    auto service = startService("::1");
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://[::1]/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(timeReferenceNames(vi).text, "IEEE 1588-2008_1,GPS_1,PPS_1");
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    // Stops the test before requests()[0] would index an empty list.
    ASSERT_GE(service->requestCount(), 1u);
    EXPECT_EQ(service->requests()[0].header("Host"), "[::1]");
}

// Each row spoils the reply to the device list, the first thing an open asks for, by status, by
// body or by both. A nullopt leaves that part of the fault unset.
TEST(RemoteApiTest, OpeningFailsWithTheCodeOfWhatTheServiceDid) {
    struct Case {
        const char* what;
        std::optional<int> status;
        std::optional<std::string> body;
        ViStatus code;
    };
    // Failures of the exchange itself, such as a 500 or a body that is not JSON, all become the
    // communication failure. A well-formed reply gets a code of its own: the error envelope yields
    // the error it carries, an absent list an unavailable resource, and two devices an unsupported
    // feature.
    const Case cases[] = {
        {"404 on devices", 404, "{}", tamsaerr_remoteDeviceResourceNotFound},
        {"202 on devices", 202, "{}", tamsaerr_remoteDeviceCommunicationFailure},
        {"500 on devices", 500, "{}", tamsaerr_remoteDeviceCommunicationFailure},
        {"not JSON", std::nullopt, "devices: sync_1", tamsaerr_remoteDeviceCommunicationFailure},
        {"an error envelope", std::nullopt, tamsawebs::errorEnvelope(-1074100991, "no such thing"),
         tamsaerr_trInstanceNotFound},
        {"no devices", std::nullopt, R"({"devices":null})", tamsaerr_rsrcUnavailable},
        {"two devices", std::nullopt, R"({"devices":["/tamsawebs/sync_1","/tamsawebs/sync_2"]})",
         tamsaerr_featureNotSupported},
    };
    auto service = startService();
    ASSERT_TRUE(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tamsawebs::Fault fault;
        fault.status = c.status;
        fault.body = c.body;
        // Faults are keyed by the target without its leading /tamsawebs/, so "devices" stands for
        // /tamsawebs/devices.
        service->addFault("devices", fault);
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), c.code);
        EXPECT_EQ(vi, 0u);
        // Leaves the next row's fault as the only one in force.
        service->clearFaults();
    }
}

// An open that ends in the service's "accepted, not finished" made no
// session: it fails, hands out no handle and registers no clean-up.
TEST(RemoteApiTest, AnOpenAnsweredWithAcceptedButUnfinishedFails) {
    auto service = startService();
    ASSERT_TRUE(service);
    tamsawebs::Fault fault;
    fault.status = 202;
    service->addFault("devices", fault);
    // The vector is shared by the whole program, so entries from earlier tests must go before it
    // is compared.
    cleanupRegistrations.clear();
    // A nonzero start makes the check for 0 meaningful: it passes only if the failed open
    // overwrote the handle.
    ViSession vi = 7;
    EXPECT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), tamsaerr_remoteDeviceCommunicationFailure);
    EXPECT_EQ(vi, 0u);
    vi = 7;
    // tamsa_GWInit is the open that registers a clean-up when it succeeds, so the empty vector
    // below depends on this call rather than on the plain tamsa_init before it.
    EXPECT_EQ(tamsa_GWInit("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), tamsaerr_remoteDeviceCommunicationFailure);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(cleanupRegistrations, std::vector<uintptr_t>{});

    // Once the service answers, the same open succeeds and registers.
    service->clearFaults();
    ASSERT_EQ(tamsa_GWInit("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_NE(vi, 0u);
    // The registered argument is the session handle itself, and there is exactly one registration
    // for one open.
    EXPECT_EQ(cleanupRegistrations, std::vector<uintptr_t>{vi});
    EXPECT_EQ(tamsa_GWClose(vi), VI_SUCCESS);
}

TEST(RemoteApiTest, AStoppedServiceIsACommunicationFailure) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    // Stopping the service under an open session separates two cases: a call that needs the host
    // fails, while the close still succeeds and so does not depend on an answer.
    service->stop();
    EXPECT_EQ(getTime(vi).status, tamsaerr_remoteDeviceCommunicationFailure);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    ViSession other = 0;
    EXPECT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &other), tamsaerr_remoteDeviceCommunicationFailure);
    EXPECT_EQ(other, 0u);
}

// The same 202 that makes an open fail is only a warning on a session already open, since there
// the handle remains valid and just the reply's data is lacking.
TEST(RemoteApiTest, AnAcceptedButUnfinishedReplyIsAWarningWithNoOutputs) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    tamsawebs::Fault fault;
    fault.status = 202;
    service->addFault("sync_1?attribute=epochOffsetInNsec", fault);
    // Values that no reply supplied: finding 7 afterwards shows that the call left the outputs
    // alone instead of zeroing them.
    ViUInt32 seconds = 7, nanoseconds = 7;
    ViUInt16 fraction = 7;
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), tamsaerr_warn_networkClientInProgress);
    // Errors are negative and warnings positive, so a caller that tests for status < 0 does not
    // take this for a failure.
    EXPECT_GT(tamsaerr_warn_networkClientInProgress, 0);
    EXPECT_EQ(seconds, 7u);
    EXPECT_EQ(nanoseconds, 7u);
    service->addFault("sync_1/persist", fault);
    EXPECT_EQ(tamsa_PersistConfig(vi), tamsaerr_warn_networkClientInProgress);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST(RemoteApiTest, AReplyPastTheTimeLimitIsACommunicationFailure) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    tamsawebs::Fault fault;
    // The delay has to exceed the time the library waits for a reply; a shorter one would let the
    // first read succeed.
    fault.delay = std::chrono::milliseconds(8000);
    // Limits the fault to one request. Without it the second read would be delayed as well and
    // could not show that the session recovered.
    fault.times = 1;
    service->addFault("sync_1?attribute=epochOffsetInNsec", fault);
    EXPECT_EQ(getTime(vi).status, tamsaerr_remoteDeviceCommunicationFailure);
    // The session goes on with the next request.
    const remotetest::Time time = getTime(vi);
    EXPECT_EQ(time.status, VI_SUCCESS);
    EXPECT_EQ(time.seconds, 1700000000u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// The two refusals carry different codes: asking for a reset while opening gives
// tamsaerr_resetNotSupported and no handle, while tamsa_reset on an open remote session gives
// tamsaerr_featureNotSupported.
TEST(RemoteApiTest, ResetOnOpenIsNotSupportedRemotely) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_TRUE, &vi), tamsaerr_resetNotSupported);
    EXPECT_EQ(vi, 0u);
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_featureNotSupported);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// Pasted into a URL, "#" would begin a fragment and "?" a query, cutting off the path that
// follows, and "x@" would turn into user information. The space and the tab are not legal in a
// host at all.
TEST(RemoteApiTest, HostsThatWouldRedirectTheRequestAreInvalidNamesAndSendNothing) {
    auto service = startService();
    ASSERT_TRUE(service);
    for (const char* name : {"sync://127.0.0.2#/system", "sync://127.0.0.2?/system", "sync://x@127.0.0.2/system",
                             "sync://127.0.0.2 /system", "sync://127.0.0.2\t/system"}) {
        SCOPED_TRACE(name);
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), tamsaerr_invalidResourceNameFormat);
    }
    // The names contain the address the service listens on, so a request that slipped out towards
    // it would be counted here.
    EXPECT_EQ(service->requestCount(), 0u);
}

// A bare ".." segment is removed during URL normalisation together with the segment before it:
// /tamsawebs/sync_1/../x becomes /tamsawebs/x, outside the device. Written as %2E%2E it stays
// below sync_1, and the service answers that no such instance exists.
TEST(RemoteApiTest, ADotNameStaysOneInstanceNameBelowTheDevice) {
    auto service = startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    constexpr ViAttr kPriority1 = 1150732;
    struct Case {
        const char* name;
        const char* below;  // where every request of the read goes
    };
    for (const Case& c : {Case{".", "/tamsawebs/sync_1/%2E/"}, Case{"..", "/tamsawebs/sync_1/%2E%2E/"}}) {
        SCOPED_TRACE(c.name);
        // Drops the request of the open and those of the previous row, which do not lie below this
        // row's path.
        service->clearRequests();
        ViInt32 priority = 0;
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, c.name, kPriority1, &priority), tamsaerr_trInstanceNotFound);
        const std::vector<std::string> seen = targets(*service);
        // With no requests the loop below would check nothing and pass.
        ASSERT_FALSE(seen.empty());
        for (const std::string& target : seen)
            EXPECT_EQ(target.rfind(std::string("GET ") + c.below, 0), 0u) << target;
    }
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// Loads one scenario into two separate models, the simulator behind the local session and the
// service behind the remote one, and expects the same results from both paths.
TEST(RemoteApiTest, LocalAndRemoteSessionsOfOneScenarioAgree) {
    const char* scenario = R"({"devices":{"system":{
      "attributes":{"epochOffsetInNsec":"4000000001999999999"},
      "timeReferences":[
        {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","priority1":128,"isEnabled":true}},
        {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false}}]}}})";
    // Attribute ids of the time-reference service.
    constexpr ViAttr kPriority1 = 1150732;
    constexpr ViAttr kEnabled = 1150812;
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.loadScenario(scenario), 0);
    auto service = startService();
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->model().loadScenario(scenario));

    ViSession local = 0, remote = 0;
    ASSERT_EQ(tamsa_init("system", VI_FALSE, VI_FALSE, &local), VI_SUCCESS);
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &remote), VI_SUCCESS);
    EXPECT_EQ(timeReferenceNames(remote).text, "IEEE 1588-2008_1,IRIG-B_1");
    EXPECT_EQ(timeReferenceNames(remote).text, timeReferenceNames(local).text);
    const remotetest::Time a = getTime(local), b = getTime(remote);
    EXPECT_EQ(b.status, VI_SUCCESS);
    // The offset is one count of nanoseconds: 4000000001999999999 divides into 4000000001 s and a
    // remainder of 999999999 ns. The seconds exceed 2147483647, so a signed 32-bit step on the way
    // would spoil them, and the remainder is the largest possible, so rounding would show.
    EXPECT_EQ(b.seconds, 4000000001u);
    EXPECT_EQ(b.nanoseconds, 999999999u);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.nanoseconds, b.nanoseconds);

    // The same writes and reads of instance attributes on either path.
    for (ViSession vi : {local, remote}) {
        SCOPED_TRACE(vi == local ? "local" : "remote");
        ViInt32 priority = 0;
        // Both passes must read 128 first. The models share nothing, so the 64 written through the
        // local session is not visible to the remote one.
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "IEEE 1588-2008_1", kPriority1, &priority), VI_SUCCESS);
        EXPECT_EQ(priority, 128);
        EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "IEEE 1588-2008_1", kPriority1, 64), VI_SUCCESS);
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "IEEE 1588-2008_1", kPriority1, &priority), VI_SUCCESS);
        EXPECT_EQ(priority, 64);
        ViBoolean enabled = VI_FALSE;
        EXPECT_EQ(tamsa_SetAttributeViBoolean(vi, "IRIG-B_1", kEnabled, VI_TRUE), VI_SUCCESS);
        EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, "IRIG-B_1", kEnabled, &enabled), VI_SUCCESS);
        EXPECT_EQ(enabled, VI_TRUE);
    }
    ViInt32 priority = 0;
    EXPECT_EQ(tamsa_GetAttributeViInt32(remote, "GPS_9", kPriority1, &priority), tamsaerr_trInstanceNotFound);
    EXPECT_EQ(tamsa_GetAttributeViInt32(local, "GPS_9", kPriority1, &priority), tamsaerr_trInstanceNotFound);
    // The body is checked only inside the matching branch, so without this flag a write that went
    // to another target would pass unnoticed. The space in the instance name travels as %20, and
    // the integer 64 as the string "64".
    bool sawWrite = false;
    for (const tamsawebs::Request& request : service->requests())
        if (request.method == "PUT" && request.target == "/tamsawebs/sync_1/IEEE%201588-2008_1/priority1") {
            EXPECT_EQ(request.body, R"({"version":1,"data":{"priority1":"64"}})");
            sawWrite = true;
        }
    EXPECT_TRUE(sawWrite);
    EXPECT_EQ(service->headerViolations(), std::vector<std::string>{});
    EXPECT_EQ(tamsa_close(local), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(remote), VI_SUCCESS);
}

// The program form of the service serves the same protocol.
TEST(RemoteApiTest, TheServiceProgramServesASession) {
    ServiceProcess service({"--address", "127.0.0.3", "--device", "PXI1Slot2=system"});
    // The line is awaited before the open, so the client does not try the port before the process
    // listens on it.
    ASSERT_EQ(service.firstLine(), "tamsawebs listening on 127.0.0.3 port 80\n");
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init("sync://127.0.0.3/PXI1Slot2", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(timeReferenceNames(vi).text, "IEEE 1588-2008_1,GPS_1,PPS_1");
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    ViSession other = 0;
    // What follows the "=" in the argument is no name for clients: system opens a device called
    // sync_1, but not this one, called PXI1Slot2.
    EXPECT_EQ(tamsa_init("sync://127.0.0.3/system", VI_FALSE, VI_FALSE, &other), tamsaerr_remoteDeviceResourceNotFound);
}

// Sessions left open at exit are destroyed while the HTTP library loaded for
// the remote one is still whole, also when a session was opened before it.
// The service runs in a process of its own: the exiting child is forked
// from a process without further threads.
TEST(RemoteApiTest, SessionsLeftOpenAtExitAreDestroyedWhileTheHttpLibraryIsWhole) {
    ServiceProcess service({"--address", "127.0.0.4", "--device", "sync_1=system"});
    ASSERT_EQ(service.firstLine(), "tamsawebs listening on 127.0.0.4 port 80\n");
    // Neither session is closed, on purpose, so that their destruction falls to the exit of the
    // child. The print-only session comes first, which puts the library's first use ahead of the
    // loading of the HTTP library.
    const exitingchild::Result child = exitingchild::runAndExit([] {
        ViSession printOnly = 0, remote = 0;
        const bool opened = tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &printOnly) == VI_SUCCESS &&
                            tamsa_init("sync://127.0.0.4/system", VI_FALSE, VI_FALSE, &remote) == VI_SUCCESS;
        return opened ? 0 : 1;
    });
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << "\n" << child.output;
    // A zero exit alone would also fit sessions that were simply abandoned; this trace shows that
    // a destructor ran.
    EXPECT_NE(child.output.find("{ ~SessionDebugPrintOnly"), std::string::npos) << child.output;
}

} // namespace
