// The web service in this process on a port the system picks, reached by the
// remote manager through the real HTTP client (whose base address is turned
// to that port), and the same scenario through the local manager over the
// client-library stand-in.
#include <gtest/gtest.h>

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tamsa.h>

#include "support/tCURL.h"
#include "tamsawebs/WebService.h"
#include "tdmmodel/ServiceModel.h"
#include "tidex/RemoteManager.h"
#include "tidex/SimClient.h"
#include "tidex/TidexSession.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tidextest::Raised;
using tidextest::raisedBy;

namespace curl = qx::kairon::shared;

// Both the service and the client library load this one text, so their answers can be compared.
// The second name holds a slash, a question mark and a hash, so a request for it works only if the
// client escapes the name into a single path segment. The offset of -1500 comes back as the sixth
// answer of runScenario.
const char* const kScenario = R"({"devices":{"system":{
  "attributes":{"epochOffsetInNsec":"1700000000123456789"},
  "timeReferences":[
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":true,"priority":0}},
    {"name":"a/b?c#d","attributes":{"type":"GPS","isEnabled":false,"priority":1}}],
  "selected":"IEEE 1588-2008_1","selectedOffsetNanos":-1500}}})";

// The real client, sent to the service's port; the time limit may be shorter.
class RedirectedCURL : public curl::iCURL {
public:
    RedirectedCURL(int port, int32_t timeoutInMS) : port_(port), timeoutInMS_(timeoutInMS) {}
    // Drops the base address the caller passes and puts the service's port in its place, but keeps
    // the prefix, so paths are built just as for a real device. A stored limit of zero or less
    // leaves the caller's own time limit in force.
    void initialize(const std::string&, const std::string& prefix, int32_t timeoutInMS) override {
        real_.initialize("http://127.0.0.1:" + std::to_string(port_), prefix,
                         timeoutInMS_ > 0 ? timeoutInMS_ : timeoutInMS);
    }
    void setMediaType(const std::string& mediaType) override { real_.setMediaType(mediaType); }
    void setCredentials(const std::string& user, const std::string& password) override {
        real_.setCredentials(user, password);
    }
    std::string put(const std::string& path, std::string& body) override { return real_.put(path, body); }
    std::string get(const std::string& path) override { return real_.get(path); }

private:
    curl::tCURL real_;
    int port_;
    int32_t timeoutInMS_;
};

class WebServiceTest : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, since they return from the function, so a
    // scenario that fails to load is reported here and the test body still runs.
    WebServiceTest() : service(options()) { EXPECT_TRUE(service.model().loadScenario(kScenario)); }

    static tamsawebs::WebService::Options options() {
        tamsawebs::WebService::Options o;
        o.address = "127.0.0.1";
        // The port that was really taken is read back through service.port().
        o.port = 0;
        // Without recording, requests() and headerViolations() stay empty, and the check in
        // TearDown would pass whatever the client sent.
        o.recordRequests = true;
        return o;
    }

    std::unique_ptr<qxtidex::RemoteManager> remote(const std::string& devicePath = "system",
                                                   int32_t timeoutInMS = 0) {
        std::unique_ptr<curl::iCURL> client = std::make_unique<RedirectedCURL>(service.port(), timeoutInMS);
        return std::make_unique<qxtidex::RemoteManager>(client, "127.0.0.2", devicePath);
    }

    // Each test of this fixture must end without a recorded header violation. A test that provokes
    // some on purpose has to call clearRequests() before it returns.
    void TearDown() override { EXPECT_EQ(service.headerViolations(), std::vector<std::string>{}); }

    tamsawebs::WebService service;
};

// The same steps through either manager give the same answers.
std::vector<std::string> runScenario(qxtidex::ManagerInterface& manager) {
    std::vector<std::string> seen;
    std::string text;
    // Adds exactly one entry per step, so an index into the result is the number of the step,
    // counted from 0. The entry is the error code if the step raised one, otherwise what the step
    // left in text. Clearing text first keeps an earlier answer from showing up again, and makes a
    // setter that succeeds leave an empty entry.
    const auto record = [&](const std::function<void()>& step) {
        text.clear();
        const Raised raised = raisedBy(step);
        seen.push_back(raised.raised ? "code " + std::to_string(raised.code) : text);
    };
    record([&] { manager.getTdmAttrJson("allTimeReferences", text); });
    record([&] { manager.getTdmAttrJson("epochOffsetInNsec", text); });
    record([&] { manager.getTrMetadataJson("IEEE 1588-2008_1", text); });
    record([&] { manager.getTrAttrJson("a/b?c#d", "type", text); });
    // The call fills text and its result chooses the entry, so "none" marks a manager that reports
    // no selection, as distinct from an empty name.
    record([&] { text = manager.getSelectedTrId(text) ? text : "none"; });
    record([&] {
        int64_t offset = 0;
        text = manager.getSelectedTrOffsetNanos(offset) ? std::to_string(offset) : "none";
    });
    // The setters and getters alternate, so that each changed value is read back through the same
    // manager that wrote it.
    record([&] { manager.setTrAttr("a/b?c#d", "priority", "5"); });
    record([&] { manager.getTrAttrJson("a/b?c#d", "priority", text); });
    record([&] { manager.setTrAttr("a/b?c#d", "isEnabled", "1"); });
    record([&] { manager.getTrAttrJson("a/b?c#d", "isEnabled", text); });
    // Text where a number is expected. Whatever comes of it, the entry must be the same for both
    // managers.
    record([&] { manager.setTrAttr("a/b?c#d", "priority", "high"); });
    record([&] { manager.getTrAttrJson("GPS_9", "type", text); });
    record([&] { manager.getTrAttrJson("IEEE 1588-2008_1", "nothing", text); });
    record([&] { manager.persistConfig(); });
    return seen;
}

TEST_F(WebServiceTest, OneScenarioGivesTheSameAnswersThroughBothManagers) {
    tidextest::SimClient sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.loadScenario(kScenario), 0);
    // The local manager is made only after the client library has loaded its scenario.
    auto local = tamsa::TidexSession::createTidexManager("sync://localhost/system");
    const std::vector<std::string> viaLibrary = runScenario(*local);
    // The temporary manager lives until the end of this full expression, so the reference stays
    // valid for the whole run.
    const std::vector<std::string> viaService = runScenario(*remote());
    // Equal lists alone could also mean that both sides are wrong in the same way, so three
    // entries are then held against fixed values.
    EXPECT_EQ(viaService, viaLibrary);
    EXPECT_EQ(viaService.at(5), "-1500");
    EXPECT_EQ(viaService.at(7), R"({"priority":5})");
    // Entry 11 is the read from "GPS_9", a name the scenario does not have. The cast turns
    // 0xBFFA8501 into the negative number that record prints, -1074100991.
    EXPECT_EQ(viaService.at(11), "code " + std::to_string(static_cast<int32_t>(0xBFFA8501u)));
    EXPECT_NE(service.model().stateJson().find("\"persists\":1"), std::string::npos);
}

TEST_F(WebServiceTest, RequestsArriveAsSentAndNamesAreDecodedPerSegment) {
    auto manager = remote();
    // Making the manager has already asked for the device list. Clearing afterwards leaves just
    // the four requests below, at indexes 0 to 3.
    service.clearRequests();
    std::string json;
    manager->getTrAttrJson("a/b?c#d", "type", json);
    manager->getTdmAttrJson("epochOffsetInNsec", json);
    manager->setTrAttr("IEEE 1588-2008_1", "priority", "3");
    manager->persistConfig();

    const std::vector<tamsawebs::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    // The slash becomes %2F, the question mark %3F and the hash %23. The service must split the
    // path before it decodes: decoding first would turn this name into two segments.
    EXPECT_EQ(requests[0].target, "/tamsawebs/sync_1/a%2Fb%3Fc%23d/type");
    EXPECT_EQ(requests[0].segments, (std::vector<std::string>{"sync_1", "a/b?c#d", "type"}));
    EXPECT_EQ(requests[1].target, "/tamsawebs/sync_1?attribute=epochOffsetInNsec");
    // The attribute of the device itself travels in the query, not as a path segment.
    EXPECT_EQ(requests[1].attribute, "epochOffsetInNsec");
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].target, "/tamsawebs/sync_1/IEEE%201588-2008_1/priority");
    // The value is a JSON string even for a number; the service answers 400 to a bare number, as
    // TheServiceChecksMediaTypesAndBodies shows.
    EXPECT_EQ(requests[2].body, R"({"version":1,"data":{"priority":"3"}})");
    EXPECT_EQ(requests[3].target, "/tamsawebs/sync_1/persist");
    EXPECT_EQ(requests[3].body, "");
    for (const tamsawebs::Request& request : requests) {
        EXPECT_EQ(request.header("accept"), tamsawebs::kMediaType) << request.target;
        EXPECT_EQ(request.header("content-type"), tamsawebs::kMediaType) << request.target;
    }
    // The client sends bodies of no stated length in chunks, after asking
    // to continue; the service gets them whole.
    EXPECT_EQ(requests[2].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(requests[2].header("Expect"), "100-continue");
}

TEST_F(WebServiceTest, FaultsReachTheCallerAsTheManagersCodes) {
    // The pattern picks the requests that the fault applies to; the empty pattern takes in the
    // attribute request too.
    struct Case {
        const char* what;
        const char* pattern;
        tamsawebs::Fault fault;
        int32_t code;
    };
    // A status or body left unset is not replaced by the fault, so a case names only the part of
    // the reply it changes.
    const auto fault = [](std::optional<int> status, std::optional<std::string> body,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        tamsawebs::Fault f;
        f.status = status;
        f.body = std::move(body);
        f.delay = delay;
        return f;
    };
    // An error envelope hands its own code, -12345, to the caller. The statuses 202 and 404 have
    // codes of their own, while a 500, a body that is not JSON and a timeout all end as a
    // communication failure. The delay of 10 seconds outlasts the 2000 ms limit set in the loop.
    const Case cases[] = {
        {"error envelope", "sync_1?attribute=epochOffsetInNsec",
         fault(std::nullopt, tamsawebs::errorEnvelope(-12345, "refused", "{\"why\":1}")), -12345},
        {"202", "sync_1?attribute=epochOffsetInNsec", fault(202, std::nullopt),
         tamsaerr_warn_networkClientInProgress},
        {"404", "sync_1?attribute=epochOffsetInNsec", fault(404, "{}"), tamsaerr_remoteDeviceResourceNotFound},
        {"500", "", fault(500, "{}"), tamsaerr_remoteDeviceCommunicationFailure},
        {"not JSON", "sync_1?attribute=epochOffsetInNsec", fault(std::nullopt, "<html>busy</html>"),
         tamsaerr_remoteDeviceCommunicationFailure},
        // The service stops waiting when the fixture stops it.
        {"past the time limit", "", fault(std::nullopt, std::nullopt, std::chrono::seconds(10)),
         tamsaerr_remoteDeviceCommunicationFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the delayed reply needs a shorter limit than the manager's
        // own; it still leaves a loaded machine time to list the devices.
        auto manager = remote("system", c.fault.delay.count() > 0 ? 2000 : 0);
        // Added only once the manager exists, because its constructor asks for the device list and
        // an empty pattern could make it fail there, outside raisedBy.
        service.addFault(c.pattern, c.fault);
        std::string json = "unchanged";
        const Raised raised = raisedBy([&] { manager->getTdmAttrJson("epochOffsetInNsec", json); });
        // These faults carry no count, so they must be removed before the next round makes its
        // manager.
        service.clearFaults();
        EXPECT_EQ(raised.code, c.code);
        // A failed read must leave the caller's output alone.
        EXPECT_EQ(json, "unchanged");
    }
}

TEST_F(WebServiceTest, DeviceListFaultsFailConstruction) {
    struct Case {
        const char* what;
        std::optional<int> status;
        const char* body;
        int32_t code;
    };
    // The list has to name exactly one device: an empty list and a list of two are both refused,
    // each with its own code, although the status is 200.
    const Case cases[] = {
        {"404", 404, "{}", tamsaerr_remoteDeviceResourceNotFound},
        {"202", 202, "{}", tamsaerr_warn_networkClientInProgress},
        {"no devices", 200, R"({"devices":[]})", tamsaerr_rsrcUnavailable},
        {"two devices", 200, R"({"devices":["/tamsawebs/sync_1","/tamsawebs/sync_2"]})",
         tamsaerr_featureNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tamsawebs::Fault fault;
        fault.status = c.status;
        fault.body = c.body;
        // The construction below uses the fault up, so the next case starts without it and no
        // clearFaults() is needed.
        fault.times = 1;
        service.addFault("devices", fault);
        const Raised raised = raisedBy([&] { remote(); });
        EXPECT_EQ(raised.code, c.code);
    }
    // A fault with a count is spent.
    EXPECT_NO_THROW(remote());
}

TEST_F(WebServiceTest, AStoppedServiceRefusesTheConnection) {
    service.stop();
    const Raised raised = raisedBy([&] { remote(); });
    EXPECT_EQ(raised.code, tamsaerr_remoteDeviceCommunicationFailure);
    // Several faults share this code, so the function named in the error details shows that it was
    // raised while fetching the reply.
    EXPECT_EQ(raised.text({"tamsa_debug", "function"}), "getRemoteJsonResponse");
}

TEST_F(WebServiceTest, TheServiceChecksMediaTypesAndBodies) {
    // A plain HTTP client is used because the manager sends both media type headers itself and so
    // could not produce the first two cases.
    httplib::Client client("127.0.0.1", service.port());
    const httplib::Headers right = {{"Accept", tamsawebs::kMediaType}};
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    };
    // The first two requests lack a Content-Type and get 415. The two PUTs get 400 although the
    // scenario has no "GPS_1", so the body is checked before the name is looked up. The last two
    // have correct headers and fail on the path alone.
    const Case cases[] = {
        {"no media type", [&] { return client.Get("/tamsawebs/devices"); }, 415},
        {"media type in Accept only", [&] { return client.Get("/tamsawebs/devices", right); }, 415},
        {"a body that is not the attribute's",
         [&] {
             return client.Put("/tamsawebs/sync_1/GPS_1/priority", right, R"({"version":1,"data":{"other":"1"}})",
                               tamsawebs::kMediaType);
         },
         400},
        {"a value that is not a string",
         [&] {
             return client.Put("/tamsawebs/sync_1/GPS_1/priority", right, R"({"version":1,"data":{"priority":1}})",
                               tamsawebs::kMediaType);
         },
         400},
        {"an unknown device",
         [&] { return client.Get("/tamsawebs/sync_2", {{"Accept", tamsawebs::kMediaType},
                                                       {"Content-Type", tamsawebs::kMediaType}}); },
         404},
        {"outside the prefix",
         [&] { return client.Get("/other/devices", {{"Accept", tamsawebs::kMediaType},
                                                    {"Content-Type", tamsawebs::kMediaType}}); },
         404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const httplib::Result result = c.send();
        // The result is empty when no reply came, and reading its status would then be invalid.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
    }
    // Just the two replies with 415 count as violations; the 400s and 404s do not.
    EXPECT_EQ(service.headerViolations().size(), 2u);
    // Drops the two intended violations, which TearDown would otherwise report.
    service.clearRequests();
}

// As a simulated machine runs it: nothing kept, however long it serves.
TEST(WebServiceRecordTest, RequestsAreCountedButKeptOnlyWhereATestAsks) {
    // Built without the fixture, which turns recording on; here recordRequests keeps its default.
    tamsawebs::WebService::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    tamsawebs::WebService service(options);
    httplib::Client client("127.0.0.1", service.port());
    const httplib::Headers right = {{"Accept", tamsawebs::kMediaType}, {"Content-Type", tamsawebs::kMediaType}};
    ASSERT_TRUE(client.Get("/tamsawebs/devices", right));
    ASSERT_TRUE(client.Get("/tamsawebs/devices"));  // a header violation
    // The refused request is counted as well.
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(service.headerViolations().empty());
    // Resets the count too, not only the kept requests.
    service.clearRequests();
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST(PercentDecodeTest, DecodesWellFormedEscapesOnly) {
    EXPECT_EQ(tamsawebs::percentDecode("IEEE%201588-2008_1"), "IEEE 1588-2008_1");
    // Hex digits are taken in either case.
    EXPECT_EQ(tamsawebs::percentDecode("a%2fb%2F%3f"), "a/b/?");
    // A plus sign stays a plus, unlike in form data, and a percent sign at the end is kept. The
    // two escapes become the two raw bytes of one UTF-8 character.
    EXPECT_EQ(tamsawebs::percentDecode("%C3%A9+%"), "\xC3\xA9+%");
    EXPECT_EQ(tamsawebs::percentDecode("%4"), "%4");
    // A malformed escape is copied as it is and decoding goes on behind it, so %41 still becomes
    // A.
    EXPECT_EQ(tamsawebs::percentDecode("%zz%41"), "%zzA");
}

} // namespace
