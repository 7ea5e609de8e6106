// The remote manager against a fake HTTP client: the requests it sends, the
// bodies it writes, how it reads replies and how it translates failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tamsa.h>

#include "support/Raise.h"
#include "support/iCURL.h"
#include "tidex/RemoteManager.h"
#include "tidex/TidexSession.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;
using tidextest::Raised;
using tidextest::raisedBy;

namespace curl = qx::kairon::shared;

// The manager drops the first segment of a path with a leading slash, so this device is known as
// sync_1 in the tests below.
constexpr const char* kOneDevice = R"({"devices":["/tamsawebs/sync_1"]})";

// The second parameter of put is a mutable reference: the client may change the body it is given,
// and the tests use that to copy it and to empty it.
class MockCURL : public curl::iCURL {
public:
    MOCK_METHOD(void, initialize, (const std::string&, const std::string&, int32_t), (override));
    MOCK_METHOD(void, setMediaType, (const std::string&), (override));
    MOCK_METHOD(void, setCredentials, (const std::string&, const std::string&), (override));
    MOCK_METHOD(std::string, put, (const std::string&, std::string&), (override));
    MOCK_METHOD(std::string, get, (const std::string&), (override));
};

// What the HTTP client raises: its own debug object, as a failed request
// leaves it.
[[noreturn]] void clientFailure(int32_t code) {
    // The response code member is the same for every code raised; it only gives the detail some
    // content to be compared later.
    TAMSA_RAISE_AS("qxgwshared_debug", code).add("responseCode", 404).raise();
}

// Raises the same failure and returns its text, so expectations follow whatever the raise macro
// prints. Nothing follows the catch because clientFailure never returns normally.
std::string detailOfClientFailure(int32_t code) {
    try {
        clientFailure(code);
    } catch (const qxerr::Exception& e) {
        return e.what();
    }
}

// A manager over a nice mock whose GET "devices" lists sync_1; the mock
// stays reachable for the test's own expectations.
struct Remote {
    // Not owned: the manager holds the mock, so the pointer is good only as long as the manager
    // lives.
    NiceMock<MockCURL>* mock = nullptr;
    std::unique_ptr<qxtidex::RemoteManager> manager;

    explicit Remote(const char* devicesReply = kOneDevice, const std::string& devicePath = "system") {
        auto owned = std::make_unique<NiceMock<MockCURL>>();
        mock = owned.get();
        // This has to be in place before the manager is built, since its constructor already asks
        // for the devices.
        ON_CALL(*mock, get("devices")).WillByDefault(Return(devicesReply));
        // The manager takes its client by reference to a pointer to the interface and empties it,
        // so the mock's own pointer type has to be converted into a named variable first.
        std::unique_ptr<curl::iCURL> client = std::move(owned);
        manager = std::make_unique<qxtidex::RemoteManager>(client, "127.0.0.2", devicePath);
    }
};

Raised constructionFailure(const std::string& devicesReply, const std::string& devicePath) {
    // The exception leaves the constructor of Remote, so there is no object to look at afterwards,
    // only the captured failure.
    return raisedBy([&] { Remote remote(devicesReply.c_str(), devicePath); });
}

TEST(RemoteManagerTest, ConstructionInitialisesTheClientAndAsksForTheDevices) {
    struct Case {
        const char* host;
        const char* baseAddress;
    };
    for (const Case& c : {Case{"127.0.0.2", "http://127.0.0.2"}, Case{"fe80::1", "http://[fe80::1]"},
                          Case{"LOCALHOST", "http://LOCALHOST"}}) {
        // A strict mock fails on a call nobody expected, so this also shows that construction sets
        // no credentials and puts nothing.
        auto owned = std::make_unique<StrictMock<MockCURL>>();
        {
            // Expectations made while this object lives must be met in the order written: the
            // client is initialised and given its media type before the first request.
            InSequence order;
            EXPECT_CALL(*owned, initialize(c.baseAddress, "tamsawebs", 5000));
            EXPECT_CALL(*owned, setMediaType("vnd.qx.sync.v1/json; charset=utf-8"));
            EXPECT_CALL(*owned, get("devices")).WillOnce(Return(kOneDevice));
        }
        std::unique_ptr<curl::iCURL> client = std::move(owned);
        qxtidex::RemoteManager manager(client, c.host, "system");
        EXPECT_EQ(client, nullptr) << "the manager takes the client over";
        EXPECT_EQ(manager.getDeviceAddress(), c.host);
        EXPECT_EQ(manager.getDevicePath(), "sync_1");
    }
}

TEST(RemoteManagerTest, TheDeviceListSettlesTheDevicePathOrFailsConstruction) {
    struct Case {
        const char* reply;
        const char* devicePath;
        int32_t code;         // 0: constructed
        const char* result;   // the device path afterwards, or the "message"
    };
    // A leading slash makes the first segment a prefix to drop: "/a/b/c" is device "b/c", while
    // "a/b" stays whole. Asking for "system" accepts whichever single device is listed, but a
    // device itself called "system" does not answer to another name. Keys match in any letter case
    // and the first of two equal keys wins, whereas device names are compared exactly.
    const Case cases[] = {
        {kOneDevice, "system", 0, "sync_1"},
        {kOneDevice, "sync_1", 0, "sync_1"},
        {R"({"devices":["sync_1"]})", "sync_1", 0, "sync_1"},
        {R"({"devices":["sync_1"]})", "system", 0, "sync_1"},
        {R"({"devices":["/tamsawebs/PXI1Slot2"]})", "PXI1Slot2", 0, "PXI1Slot2"},
        {R"({"devices":["/a/b/c"]})", "b/c", 0, "b/c"},
        {R"({"devices":["a/b"]})", "a/b", 0, "a/b"},
        {R"({"DEVICES":["/tamsawebs/sync_1"]})", "system", 0, "sync_1"},
        {R"({"devices":["/tamsawebs/sync_1"],"devices":["/x/y"]})", "sync_1", 0, "sync_1"},
        {kOneDevice, "other", tamsaerr_remoteDeviceResourceNotFound,
         "The specified path is not supported on the remote device."},
        {kOneDevice, "SYNC_1", tamsaerr_remoteDeviceResourceNotFound,
         "The specified path is not supported on the remote device."},
        {R"({"devices":["/tamsawebs/system"]})", "sync_1", tamsaerr_remoteDeviceResourceNotFound,
         "The specified path is not supported on the remote device."},
        {R"({"devices":null})", "system", tamsaerr_rsrcUnavailable,
         "The list of supported devices from the remote target is empty."},
        {R"({"devices":[]})", "system", tamsaerr_rsrcUnavailable,
         "The list of supported devices from the remote target is empty."},
        {R"({})", "system", tamsaerr_rsrcUnavailable,
         "Failed to parse the list of supported devices from the remote target."},
        {R"({"device":["/tamsawebs/sync_1"]})", "system", tamsaerr_rsrcUnavailable,
         "Failed to parse the list of supported devices from the remote target."},
        {R"({"devices":["/tamsawebs/sync_1","/tamsawebs/sync_2"]})", "system", tamsaerr_featureNotSupported,
         "Multiple devices are not currently supported"},
        {R"({"devices":[5]})", "system", -52004, nullptr},
        {R"({"devices":"/tamsawebs/sync_1"})", "system", -52004, nullptr},
        {R"(["/tamsawebs/sync_1"])", "system", -52004, nullptr},
        {"devices: sync_1", "system", -52005, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " for " + c.devicePath);
        // The two outcomes need separate paths, since a failed construction leaves no manager to
        // ask for its path.
        if (c.code == 0) {
            Remote remote(c.reply, c.devicePath);
            EXPECT_EQ(remote.manager->getDevicePath(), c.result);
            continue;
        }
        const Raised raised = constructionFailure(c.reply, c.devicePath);
        ASSERT_TRUE(raised.raised);
        EXPECT_EQ(raised.code, c.code);
        // Rows with a null result are replies of the wrong JSON type or text that is not JSON; for
        // these only the code is checked.
        if (c.result) {
            EXPECT_EQ(raised.text({"tamsa_debug", "message"}), c.result);
        }
    }
}

TEST(RemoteManagerTest, AnotherDeviceNamesBothNamesAndTheAddress) {
    // The listed device is reported without its prefix, in the same form in which a caller would
    // have to name it.
    const Raised raised = constructionFailure(kOneDevice, "other");
    EXPECT_EQ(raised.code, tamsaerr_remoteDeviceResourceNotFound);
    EXPECT_EQ(raised.text({"tamsa_debug", "deviceAddress"}), "127.0.0.2");
    EXPECT_EQ(raised.text({"tamsa_debug", "deviceName"}), "other");
    EXPECT_EQ(raised.text({"tamsa_debug", "remoteDeviceName"}), "sync_1");
}

TEST(RemoteManagerTest, EveryOperationRequestsItsPathWithNamesPercentEncoded) {
    struct Case {
        const char* what;
        std::function<void(qxtidex::ManagerInterface&)> call;
        const char* path;
    };
    // One output string shared by the lambdas through a reference capture; its content is never
    // looked at.
    std::string json;
    // Letters, digits and "-._~" stay as they are and other bytes become % and two capital hex
    // digits, so a slash inside a name turns into %2F and cannot start a new segment. The
    // service's own attributes are asked for in a query, those of an instance as a path segment.
    const Case cases[] = {
        {"getTdmAttrJson", [&](auto& m) { m.getTdmAttrJson("epochOffsetInNsec", json); },
         "sync_1?attribute=epochOffsetInNsec"},
        {"getTdmAttrJson of a name needing escapes", [&](auto& m) { m.getTdmAttrJson("a&b=c d", json); },
         "sync_1?attribute=a%26b%3Dc%20d"},
        {"getTdmMetadataJson", [&](auto& m) { m.getTdmMetadataJson(json); }, "sync_1"},
        {"getTrAttrJson", [&](auto& m) { m.getTrAttrJson("IEEE 1588-2008_1", "type", json); },
         "sync_1/IEEE%201588-2008_1/type"},
        {"getTrAttrJson keeps each name one segment", [&](auto& m) { m.getTrAttrJson("a/b?c#d", "x/y", json); },
         "sync_1/a%2Fb%3Fc%23d/x%2Fy"},
        // A dot segment would be removed, or climb to the prefix, when the
        // address is normalised; other names with dots keep them.
        {"getTrAttrJson of the name ..", [&](auto& m) { m.getTrAttrJson("..", "type", json); },
         "sync_1/%2E%2E/type"},
        {"getTrMetadataJson of the name .", [&](auto& m) { m.getTrMetadataJson(".", json); }, "sync_1/%2E"},
        {"getTrAttrJson of names with dots", [&](auto& m) { m.getTrAttrJson("...", ".a.", json); },
         "sync_1/.../.a."},
        {"getTrMetadataJson", [&](auto& m) { m.getTrMetadataJson("GPS_1", json); }, "sync_1/GPS_1"},
        {"getTrMetadataJson of unreserved and other bytes",
         [&](auto& m) { m.getTrMetadataJson("Az09-._~%+\xC3\xA9\x01\x7F", json); },
         "sync_1/Az09-._~%25%2B%C3%A9%01%7F"},
        {"getApiVersion", [&](auto& m) { m.getApiVersion(); }, "sync_1?attribute=apiVersion"},
        {"getSelectedTrId", [&](auto& m) { m.getSelectedTrId(json); }, "sync_1?attribute=selectedTrId"},
        {"getSelectedTrOffsetNanos",
         [&](auto& m) {
             int64_t offset = 0;
             m.getSelectedTrOffsetNanos(offset);
         },
         "sync_1?attribute=selectedTrOffsetNanos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remote remote;
        // The constructor has already made its request for the devices, so from here on a get with
        // another path, or a second get, fails the test.
        EXPECT_CALL(*remote.mock, get(c.path)).WillOnce(Return(R"({"data":{}})"));
        // An empty data object lacks the key that getApiVersion, getSelectedTrId and
        // getSelectedTrOffsetNanos look for, so those three raise after the request has been made.
        try {
            c.call(*remote.manager);
        } catch (const qxerr::Exception&) {
            // The reply is not what the readers want; only the request counts here.
        }
    }
}

TEST(RemoteManagerTest, TheRemoteDeviceNameIsEncodedAsOneSegment) {
    // Only the prefix "/x/" is taken off. The slash left inside "b c/d" belongs to the name, so it
    // has to be sent as %2F and not as a separator.
    Remote remote(R"({"devices":["/x/b c/d"]})", "b c/d");
    std::string json;
    EXPECT_CALL(*remote.mock, get("b%20c%2Fd/GPS_1")).WillOnce(Return(R"({"data":{}})"));
    remote.manager->getTrMetadataJson("GPS_1", json);
}

TEST(RemoteManagerTest, GettersDeliverTheDataObjectPrintedWithoutWhiteSpace) {
    struct Case {
        const char* reply;
        int32_t code;
        const char* json;  // the output, or what it keeps on failure
    };
    // The data object is parsed and printed again, which is why the white space in the second row
    // disappears. The key matches in any letter case and the first of two wins. An empty object is
    // a valid result, but a missing key, a value that is not an object and a text cut short each
    // fail, with different codes.
    const Case cases[] = {
        {R"({"version":1,"data":{"epochOffsetInNsec":"5"}})", 0, R"({"epochOffsetInNsec":"5"})"},
        {"{ \"version\" : 1,\n  \"data\" : { \"a\" : [ 1, 2 ], \"b\" : { } } }", 0, R"({"a":[1,2],"b":{}})"},
        {R"({"Data":{"x":"y"}})", 0, R"({"x":"y"})"},
        {R"({"data":{"x":"y"},"data":{"x":"z"}})", 0, R"({"x":"y"})"},
        {R"({"data":{}})", 0, "{}"},
        {R"({"version":1})", tamsaerr_rsrcUnavailable, "unchanged"},
        {R"({"data":"text"})", -52004, "unchanged"},
        {R"({"data":null})", -52004, "unchanged"},
        {R"({"data":[1]})", -52004, "unchanged"},
        {R"([{"data":{}}])", -52004, "unchanged"},
        {R"({"data":{})", -52005, "unchanged"},
        {"", -52005, "unchanged"},
    };
    using Getter = std::function<void(qxtidex::ManagerInterface&, std::string&)>;
    // The four getters are expected to treat a reply alike, so each row runs through all of them.
    const Getter getters[] = {
        [](auto& m, std::string& out) { m.getTdmAttrJson("epochOffsetInNsec", out); },
        [](auto& m, std::string& out) { m.getTdmMetadataJson(out); },
        [](auto& m, std::string& out) { m.getTrAttrJson("GPS_1", "type", out); },
        [](auto& m, std::string& out) { m.getTrMetadataJson("GPS_1", out); },
    };
    for (const Case& c : cases) {
        for (size_t g = 0; g < std::size(getters); ++g) {
            SCOPED_TRACE(std::string(c.reply) + " through getter " + std::to_string(g));
            Remote remote;
            // The matcher leaves the default reply for the device list in force.
            ON_CALL(*remote.mock, get(testing::Ne("devices"))).WillByDefault(Return(c.reply));
            // A starting text that no row produces shows whether the output was written; a getter
            // that fails must leave it alone.
            std::string out = "unchanged";
            const Raised raised = raisedBy([&] { getters[g](*remote.manager, out); });
            // A call that raises nothing is reported with code 0, so the same comparison serves
            // rows that succeed and rows that fail.
            EXPECT_EQ(raised.code, c.code);
            EXPECT_EQ(out, c.json);
        }
    }
}

TEST(RemoteManagerTest, AReplyWithoutDataNamesTheAddressAndThePath) {
    Remote remote;
    // The default is set for the encoded path alone, and the failure is expected to report that
    // encoded form, not the name the caller passed.
    ON_CALL(*remote.mock, get("sync_1/IEEE%201588-2008_1")).WillByDefault(Return(R"({"version":1})"));
    std::string out;
    const Raised raised = raisedBy([&] { remote.manager->getTrMetadataJson("IEEE 1588-2008_1", out); });
    EXPECT_EQ(raised.code, tamsaerr_rsrcUnavailable);
    EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Failed to parse data from a remote device.");
    EXPECT_EQ(raised.text({"tamsa_debug", "deviceAddress"}), "127.0.0.2");
    EXPECT_EQ(raised.text({"tamsa_debug", "resourceUri"}), "sync_1/IEEE%201588-2008_1");
}

TEST(RemoteManagerTest, SetTrAttrPutsTheValueAsAJsonStringByteForByte) {
    struct Case {
        const char* trId;
        const char* attribute;
        const char* value;
        const char* path;
        const char* body;
    };
    // Values are sent as JSON strings even when they look like numbers or booleans. The attribute
    // is escaped twice in different ways: a"b is a%22b in the path and a\"b in the body. Control
    // characters are escaped in the body, while UTF-8 bytes such as those of the accented e go out
    // unchanged.
    const Case cases[] = {
        {"GPS_1", "enable", "5", "sync_1/GPS_1/enable", R"({"version":1,"data":{"enable":"5"}})"},
        {"IEEE 1588-2008_1", "priority", "-1.5e3", "sync_1/IEEE%201588-2008_1/priority",
         R"({"version":1,"data":{"priority":"-1.5e3"}})"},
        {"GPS_1", "isEnabled", "true", "sync_1/GPS_1/isEnabled", R"({"version":1,"data":{"isEnabled":"true"}})"},
        {"GPS_1", "name", "", "sync_1/GPS_1/name", R"({"version":1,"data":{"name":""}})"},
        {"..", "enable", "5", "sync_1/%2E%2E/enable", R"({"version":1,"data":{"enable":"5"}})"},
        {"GPS_1", "a\"b", "q\"uote\\back\nline\ttab\x01", "sync_1/GPS_1/a%22b",
         R"({"version":1,"data":{"a\"b":"q\"uote\\back\nline\ttab\u0001"}})"},
        {"GPS_1", "label", "caf\xC3\xA9", "sync_1/GPS_1/label", "{\"version\":1,\"data\":{\"label\":\"caf\xC3\xA9\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Remote remote;
        std::string sent;
        // The body has to be copied before it is cleared, because it is the manager's own string
        // passed by reference. Clearing it shows that the manager copes with a client that uses
        // the body up.
        EXPECT_CALL(*remote.mock, put(c.path, _)).WillOnce([&](const std::string&, std::string& body) {
            sent = body;
            body.clear();
            return std::string(R"({"anything":"discarded"})");
        });
        remote.manager->setTrAttr(c.trId, c.attribute, c.value);
        EXPECT_EQ(sent, c.body);
    }
}

TEST(RemoteManagerTest, PersistConfigPutsAnEmptyBodyToPersist) {
    Remote remote;
    // Starts with a text other than the expected empty one, so the final comparison cannot pass
    // unless put was really called.
    std::string sent = "not called";
    EXPECT_CALL(*remote.mock, put("sync_1/persist", _)).WillOnce([&](const std::string&, std::string& body) {
        sent = body;
        return std::string("{}");
    });
    remote.manager->persistConfig();
    EXPECT_EQ(sent, "");
}

TEST(RemoteManagerTest, StringValuedServiceAttributes) {
    // One row type serves both tables: rows for the id leave the offset at its untouched value,
    // and rows for the offset leave trId null. Each loop reads only the fields of its own
    // attribute.
    struct Case {
        const char* reply;
        int32_t code;
        bool selected;
        const char* trId;
        int64_t offset;
        const char* message;
    };
    // A value that no row delivers, so an offset still equal to it proves the output was not
    // written.
    const int64_t untouched = 77;
    // JSON null means that nothing is selected: the call returns false without raising and keeps
    // the output. An empty string is still a selection and is delivered as an empty id. A number
    // or a missing key raises, with different messages.
    const Case trIdCases[] = {
        {R"({"data":{"selectedTrId":"GPS_1"}})", 0, true, "GPS_1", untouched, nullptr},
        {R"({"data":{"SELECTEDTRID":"PPS_1"}})", 0, true, "PPS_1", untouched, nullptr},
        {R"({"data":{"selectedTrId":""}})", 0, true, "", untouched, nullptr},
        {R"({"data":{"selectedTrId":null}})", 0, false, "unchanged", untouched, nullptr},
        {R"({"data":{"selectedTrId":5}})", tamsaerr_trAttrNotFound, false, "unchanged", untouched,
         "Failed to parse JSON value as a string."},
        {R"({"data":{"other":"GPS_1"}})", tamsaerr_trAttrNotFound, false, "unchanged", untouched,
         "Failed to parse data from a remote device."},
    };
    for (const Case& c : trIdCases) {
        SCOPED_TRACE(c.reply);
        Remote remote;
        ON_CALL(*remote.mock, get("sync_1?attribute=selectedTrId")).WillByDefault(Return(c.reply));
        std::string trId = "unchanged";
        // Stays false when the call raises, because the assignment is then never reached; rows
        // that fail therefore expect false.
        bool selected = false;
        const Raised raised = raisedBy([&] { selected = remote.manager->getSelectedTrId(trId); });
        EXPECT_EQ(raised.code, c.code);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(trId, c.trId);
        if (c.message) {
            EXPECT_EQ(raised.text({"tamsa_debug", "message"}), c.message);
            EXPECT_EQ(raised.text({"tamsa_debug", "desiredJsonKey"}), "selectedTrId");
            EXPECT_EQ(raised.text({"tamsa_debug", "deviceAddress"}), "127.0.0.2");
            // The attribute JSON travels as JSON, not as a string.
            EXPECT_TRUE(cJSON_IsObject(raised.member({"tamsa_debug", "jsonReceived"})));
        }
    }

    // The whole text must be one signed 64-bit number. Both ends of the range and a leading plus
    // are accepted, so "+250" gives 250. An empty text, a leading space, trailing letters and
    // 9223372036854775808, one above the maximum, are refused and not trimmed, cut or clamped.
    const Case offsetCases[] = {
        {R"({"data":{"selectedTrOffsetNanos":"-1500"}})", 0, true, nullptr, -1500, nullptr},
        {R"({"data":{"selectedTrOffsetNanos":"+250"}})", 0, true, nullptr, 250, nullptr},
        {R"({"data":{"selectedTrOffsetNanos":"9223372036854775807"}})", 0, true, nullptr, INT64_MAX, nullptr},
        {R"({"data":{"selectedTrOffsetNanos":"-9223372036854775808"}})", 0, true, nullptr, INT64_MIN, nullptr},
        {R"({"data":{"selectedTrOffsetNanos":null}})", 0, false, nullptr, untouched, nullptr},
        {R"({"data":{"selectedTrOffsetNanos":"12x"}})", tamsaerr_trAttrNotFound, false, nullptr, untouched,
         "Failed to cast a string representation of selectedTrOffsetNanos to int64_t."},
        {R"({"data":{"selectedTrOffsetNanos":""}})", tamsaerr_trAttrNotFound, false, nullptr, untouched,
         "Failed to cast a string representation of selectedTrOffsetNanos to int64_t."},
        {R"({"data":{"selectedTrOffsetNanos":" 5"}})", tamsaerr_trAttrNotFound, false, nullptr, untouched,
         "Failed to cast a string representation of selectedTrOffsetNanos to int64_t."},
        {R"({"data":{"selectedTrOffsetNanos":"9223372036854775808"}})", tamsaerr_trAttrNotFound, false, nullptr,
         untouched, "Failed to cast a string representation of selectedTrOffsetNanos to int64_t."},
        {R"({"data":{"selectedTrOffsetNanos":1500}})", tamsaerr_trAttrNotFound, false, nullptr, untouched,
         "Failed to parse JSON value as a string."},
        {R"({"data":{}})", tamsaerr_trAttrNotFound, false, nullptr, untouched,
         "Failed to parse data from a remote device."},
    };
    for (const Case& c : offsetCases) {
        SCOPED_TRACE(c.reply);
        Remote remote;
        ON_CALL(*remote.mock, get("sync_1?attribute=selectedTrOffsetNanos")).WillByDefault(Return(c.reply));
        // Set again for each row, so a value delivered by one row cannot pass for the result of
        // the next.
        int64_t offset = untouched;
        bool selected = false;
        const Raised raised = raisedBy([&] { selected = remote.manager->getSelectedTrOffsetNanos(offset); });
        EXPECT_EQ(raised.code, c.code);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(offset, c.offset);
        if (c.message) {
            EXPECT_EQ(raised.text({"tamsa_debug", "message"}), c.message);
            EXPECT_EQ(raised.text({"tamsa_debug", "desiredJsonKey"}), "selectedTrOffsetNanos");
        }
    }
}

TEST(RemoteManagerTest, ANonStringValueKeepsTheScannersCode) {
    Remote remote;
    ON_CALL(*remote.mock, get("sync_1?attribute=selectedTrId")).WillByDefault(Return(R"({"data":{"selectedTrId":5}})"));
    std::string trId;
    const Raised raised = raisedBy([&] { remote.manager->getSelectedTrId(trId); });
    // The caller sees the attribute-not-found code, and the code first raised for the wrong JSON
    // type is kept beside it as a number. Asserting the type first also keeps the next line from
    // reading through a null pointer.
    const cJSON* original = raised.member({"tamsa_debug", "originalErrorCode"});
    ASSERT_TRUE(cJSON_IsNumber(original));
    EXPECT_EQ(original->valueint, -52004);
}

TEST(RemoteManagerTest, ApiVersionIsAStringHoldingAnInt32) {
    struct Case {
        const char* reply;
        int32_t code;
        int32_t version;
    };
    // The range is that of a signed 32-bit integer: 2147483647 is read and 2147483648 fails.
    // Unlike the selected id, null is a failure here, since there is no return value that could
    // say "none". A bare number keeps the code for a wrong JSON type and is not translated.
    const Case cases[] = {
        {R"({"data":{"apiVersion":"2"}})", 0, 2},
        {R"({"data":{"apiversion":"-7"}})", 0, -7},
        {R"({"data":{"apiVersion":"2147483647"}})", 0, 2147483647},
        {R"({"data":{"apiVersion":"2147483648"}})", tamsaerr_readFailure, 0},
        {R"({"data":{"apiVersion":null}})", tamsaerr_readFailure, 0},
        {R"({"data":{"apiVersion":"2.0"}})", tamsaerr_readFailure, 0},
        {R"({"data":{"apiVersion":2}})", -52004, 0},
        {R"({"data":{}})", tamsaerr_rsrcUnavailable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Remote remote;
        ON_CALL(*remote.mock, get("sync_1?attribute=apiVersion")).WillByDefault(Return(c.reply));
        int32_t version = 0;
        const Raised raised = raisedBy([&] { version = remote.manager->getApiVersion(); });
        EXPECT_EQ(raised.code, c.code);
        EXPECT_EQ(version, c.version);
    }
}

TEST(RemoteManagerTest, OperationsTheServiceLacksFailWithoutARequest) {
    struct Case {
        const char* what;
        std::function<void(qxtidex::ManagerInterface&)> call;
        int32_t code;
        const char* message;
    };
    // The codes are not uniform: the three service operations report an unsupported feature, the
    // other two an unavailable resource. Callers that test the code depend on this difference.
    const Case cases[] = {
        {"restartService", [](auto& m) { m.restartService(); }, tamsaerr_featureNotSupported,
         "Restarting the service remotely is not currently supported."},
        {"bringDownService", [](auto& m) { m.bringDownService(); }, tamsaerr_featureNotSupported,
         "Bringing down the service remotely is not currently supported."},
        {"bringUpService", [](auto& m) { m.bringUpService(); }, tamsaerr_featureNotSupported,
         "Bringing up the service remotely is not currently supported."},
        {"updateTrFromConfig", [](auto& m) { m.updateTrFromConfig("GPS_1"); }, tamsaerr_rsrcUnavailable,
         "Restarting a TR remotely is not currently supported."},
        {"adjustTime", [](auto& m) { m.adjustTime(1, 2); }, tamsaerr_rsrcUnavailable,
         "Remote adjustTime() calls are not currently supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remote remote;
        // Set after construction, so the request for the devices does not count; from here one
        // request of either kind fails the test.
        EXPECT_CALL(*remote.mock, get(_)).Times(0);
        EXPECT_CALL(*remote.mock, put(_, _)).Times(0);
        const Raised raised = raisedBy([&] { c.call(*remote.manager); });
        EXPECT_EQ(raised.code, c.code);
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}), c.message);
    }
    Remote remote;
    // This operation also reports which instance was meant, which the shared table has no column
    // for.
    EXPECT_EQ(raisedBy([&] { remote.manager->updateTrFromConfig("GPS_1"); }).text({"tamsa_debug", "trId"}), "GPS_1");
}

// Where each calling point of the client reports its failures.
struct CallingPoint {
    const char* operation;
    // Makes the mock fail at this point with the code, then runs it.
    std::function<void(int32_t code)> run;
};

// Each entry builds its own mock and manager when run, so one entry can be run again and again
// with different codes. Two adaptors make the entries: construct for failures during construction
// and operate for failures of a later call.
std::vector<CallingPoint> callingPoints() {
    // The failure is arranged before the manager exists, so it strikes inside the constructor.
    auto construct = [](std::function<void(NiceMock<MockCURL>&, int32_t)> arrange) {
        return [arrange](int32_t code) {
            auto owned = std::make_unique<NiceMock<MockCURL>>();
            // gmock tries newer defaults first, so a failing get arranged below overrides this
            // reply, while a failure in initialize or setMediaType leaves it as it is.
            ON_CALL(*owned, get("devices")).WillByDefault(Return(kOneDevice));
            arrange(*owned, code);
            std::unique_ptr<curl::iCURL> client = std::move(owned);
            qxtidex::RemoteManager manager(client, "127.0.0.2", "system");
        };
    };
    // Here the manager is built with a working mock first and the failure is arranged afterwards;
    // the other way round, a failing get would already stop the constructor.
    auto operate = [](std::function<void(NiceMock<MockCURL>&, int32_t)> arrange,
                      std::function<void(qxtidex::RemoteManager&)> call) {
        return [arrange, call](int32_t code) {
            Remote remote;
            arrange(*remote.mock, code);
            call(*remote.manager);
        };
    };
    auto failingGet = [](NiceMock<MockCURL>& mock, int32_t code) {
        // The return type has to be written out, since a body that only raises would be deduced to
        // return void and would not fit get.
        ON_CALL(mock, get(_)).WillByDefault([code](const std::string&) -> std::string { clientFailure(code); });
    };
    auto failingPut = [](NiceMock<MockCURL>& mock, int32_t code) {
        ON_CALL(mock, put(_, _)).WillByDefault(
            [code](const std::string&, std::string&) -> std::string { clientFailure(code); });
    };
    // The first name of an entry is the operation that the failure must report. Reads report the
    // shared getRemoteJsonResponse and not the getter that was called, and so does the constructor
    // when its request for the devices fails.
    return {
        {"RemoteManager",
         construct([](NiceMock<MockCURL>& mock, int32_t code) {
             ON_CALL(mock, initialize(_, _, _)).WillByDefault([code](auto&&...) { clientFailure(code); });
         })},
        {"RemoteManager",
         construct([](NiceMock<MockCURL>& mock, int32_t code) {
             ON_CALL(mock, setMediaType(_)).WillByDefault([code](auto&&...) { clientFailure(code); });
         })},
        {"getRemoteJsonResponse", construct(failingGet)},
        {"getRemoteJsonResponse", operate(failingGet, [](auto& m) {
             std::string json;
             m.getTrAttrJson("GPS_1", "type", json);
         })},
        {"getRemoteJsonResponse", operate(failingGet, [](auto& m) {
             std::string trId;
             m.getSelectedTrId(trId);
         })},
        {"setTrAttr", operate(failingPut, [](auto& m) { m.setTrAttr("GPS_1", "enable", "1"); })},
        {"persistConfig", operate(failingPut, [](auto& m) { m.persistConfig(); })},
    };
}

TEST(RemoteManagerTest, ClientFailuresBecomeDriverCodesWithTheClientsDetailNested) {
    struct Case {
        int32_t clientCode;
        int32_t code;
        const char* member;  // the debug member naming the operation
    };
    // Not found has a driver code of its own, and the other negative client codes tried here
    // become a communication failure. The positive codes, tried at both ends of 411350 to 411399,
    // become one warning, whose debug object names the operation under "func" instead of
    // "function".
    const Case cases[] = {
        {curl::kNetworkClientNotFoundError, tamsaerr_remoteDeviceResourceNotFound, "function"},
        {curl::kInternalSoftwareError, tamsaerr_remoteDeviceCommunicationFailure, "function"},
        {curl::kInternalSoftwareErrorUnknownNetworkError, tamsaerr_remoteDeviceCommunicationFailure, "function"},
        {curl::kNetworkServerError, tamsaerr_remoteDeviceCommunicationFailure, "function"},
        {curl::kNetworkClientUnsupportedMediaType, tamsaerr_remoteDeviceCommunicationFailure, "function"},
        {-411399, tamsaerr_remoteDeviceCommunicationFailure, "function"},
        {curl::kNetworkClientInProgress, tamsaerr_warn_networkClientInProgress, "func"},
        {411350, tamsaerr_warn_networkClientInProgress, "func"},
        {411399, tamsaerr_warn_networkClientInProgress, "func"},
    };
    for (const CallingPoint& point : callingPoints()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(point.operation) + " failing with " + std::to_string(c.clientCode));
            const Raised raised = raisedBy([&] { point.run(c.clientCode); });
            // Warnings are raised as exceptions too, so the positive codes must also arrive here.
            ASSERT_TRUE(raised.raised);
            EXPECT_EQ(raised.code, c.code);
            EXPECT_EQ(raised.text({"tamsa_debug", c.member}), point.operation);
            EXPECT_EQ(raised.text({"component"}), "tamsa");
            // The client's failure must be the single element of an array at the top level of the
            // detail, beside the debug object and not inside it.
            const cJSON* nested = raised.member({"nested_error"});
            ASSERT_TRUE(cJSON_IsArray(nested));
            ASSERT_EQ(cJSON_GetArraySize(nested), 1);
            // The client's whole detail, members in order, with its code last.
            const std::string client = detailOfClientFailure(c.clientCode);
            // Takes off the closing brace and appends the code as the last member, so {"a":1}
            // raised with code -5 would be expected as {"a":1,"code":-5}.
            const std::string expected = client.substr(0, client.size() - 1) + ",\"code\":" +
                                         std::to_string(c.clientCode) + "}";
            // cJSON allocates the printed text, so it has to be freed with cJSON_free after the
            // comparison.
            char* printed = cJSON_PrintUnformatted(cJSON_GetArrayItem(nested, 0));
            EXPECT_EQ(printed, expected);
            cJSON_free(printed);
        }
    }
}

// A failure that is not the client's own must reach the caller with its code and its text intact;
// equal texts also show that no nested error was added.
TEST(RemoteManagerTest, OtherFailuresOfTheClientPassUnchanged) {
    // The service's own code from an error envelope, the JSON helpers' codes,
    // and codes just outside the client's ranges.
    for (const int32_t code : {static_cast<int32_t>(0xBFFA8501u), -52005, -411400, -411349, 411349, 411400}) {
        for (const CallingPoint& point : callingPoints()) {
            SCOPED_TRACE(std::string(point.operation) + " failing with " + std::to_string(code));
            const Raised raised = raisedBy([&] { point.run(code); });
            EXPECT_EQ(raised.code, code);
            EXPECT_EQ(raised.what, detailOfClientFailure(code));
        }
    }
}

// The returned status owns its text when one was set, so the caller has to release it through
// reallocJson with size 0. A null json leaves the status without a detail.
qxerr_Status statusWith(int32_t code, const char* json) {
    qxerr_Status status = QXERR_STATUS_INIT;
    qxerr_setCode(&status, code);
    if (json)
        qxerr_setJson(&status, json);
    return status;
}

TEST(AttachNestedErrorTest, AppendsToTheArrayAndAddsTheCodeOnlyWhenMissing) {
    struct Case {
        const char* status;
        const char* caught;
        const char* result;
    };
    // The code that gets added is that of the caught status, here -411356, and a "code" already in
    // its detail stays, as the 7 does. An existing array is extended in place, so members after it
    // keep their position. Without a caught detail the record does not change at all.
    const Case cases[] = {
        {R"({"tamsa_debug":{"function":"f"}})", R"({"a":1})",
         R"({"tamsa_debug":{"function":"f"},"nested_error":[{"a":1,"code":-411356}]})"},
        {R"({"tamsa_debug":{}})", R"({"code":7,"a":1})", R"({"tamsa_debug":{},"nested_error":[{"code":7,"a":1}]})"},
        {R"({"nested_error":[{"first":1}],"x":2})", R"({})",
         R"({"nested_error":[{"first":1},{"code":-411356}],"x":2})"},
        {R"({"nested_error":[]})", R"({"b":"c"})", R"({"nested_error":[{"b":"c","code":-411356}]})"},
        {R"({"x":1})", nullptr, R"({"x":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        qxerr_Status status = statusWith(tamsaerr_remoteDeviceResourceNotFound, c.status);
        qxerr_Status caught = statusWith(curl::kNetworkClientNotFoundError, c.caught);
        qxtidex::attachNestedError(&status, &caught);
        EXPECT_STREQ(status.json, c.result);
        // Only the text may change; the outer code remains the one the caller will see.
        EXPECT_EQ(status.code, tamsaerr_remoteDeviceResourceNotFound);
        // Size 0 releases the text. It goes through the status's own function pointer because that
        // function manages the memory.
        status.reallocJson(&status, 0);
        caught.reallocJson(&caught, 0);
    }
}

TEST(AttachNestedErrorTest, ALargeCaughtDetailGrowsTheRecord) {
    // At over 5000 characters this is far longer than the short record it is appended to, so the
    // record's memory has to grow, and nothing may be cut off.
    const std::string big = "{\"text\":\"" + std::string(5000, 'x') + "\"}";
    qxerr_Status status = statusWith(tamsaerr_remoteDeviceCommunicationFailure, R"({"tamsa_debug":{}})");
    qxerr_Status caught = statusWith(curl::kNetworkServerError, big.c_str());
    qxtidex::attachNestedError(&status, &caught);
    // The caught detail is expected whole, with its closing brace replaced by the added code,
    // followed by the ends of the element, the array and the record.
    EXPECT_EQ(std::string(status.json),
              R"({"tamsa_debug":{},"nested_error":[)" + big.substr(0, big.size() - 1) + ",\"code\":-411359}]}");
    status.reallocJson(&status, 0);
    caught.reallocJson(&caught, 0);
}

// Counts how many requests are inside the client at once.
class OverlapDetectingCURL : public curl::iCURL {
public:
    // The number of calls between enter() and leave() at this moment. Both counters are atomic
    // because the threads change them without a lock of their own, which would hide the very
    // overlap being looked for.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    void initialize(const std::string&, const std::string&, int32_t) override {}
    void setMediaType(const std::string&) override {}
    void setCredentials(const std::string&, const std::string&) override {}
    std::string put(const std::string&, std::string& body) override {
        enter();
        body.clear();
        return leave(R"({})");
    }
    std::string get(const std::string& path) override {
        enter();
        // The constructor's request needs a device list; other paths get a reply that suits
        // getSelectedTrId, the only getter the test calls.
        if (path == "devices")
            return leave(kOneDevice);
        return leave(R"({"data":{"selectedTrId":"GPS_1"}})");
    }

private:
    void enter() {
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // was already inside.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Stay inside long enough for the other thread to come in.
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
    }
    std::string leave(const char* reply) {
        // Each path through put and get has to end here; a missed decrement would make every later
        // call count as an overlap.
        inside.fetch_sub(1);
        return reply;
    }
};

TEST(RemoteManagerConcurrencyTest, TwoThreadsNeverShareTheClient) {
    auto owned = std::make_unique<OverlapDetectingCURL>();
    // Kept to read the counters after the client has been handed over; it stays valid because the
    // manager outlives the last check.
    OverlapDetectingCURL* fake = owned.get();
    std::unique_ptr<curl::iCURL> client = std::move(owned);
    qxtidex::RemoteManager manager(client, "127.0.0.2", "system");

    // Room for the three worker threads, without the main one. None goes on until all have
    // arrived, so their loops start together and can compete for the client.
    std::barrier start(3);
    // Wrong answers are counted in the threads and checked once after they have ended.
    std::atomic<int> wrong{0};
    // Two readers and one writer run, so reads compete with each other as well as with writes, and
    // get and put have to share the same exclusion.
    auto work = [&](bool writer) {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) {
            if (writer) {
                manager.setTrAttr("GPS_1", "enable", "1");
            } else {
                std::string trId;
                // The id is checked as well as the result, since a reply mixed up between threads
                // could still return true.
                if (!manager.getSelectedTrId(trId) || trId != "GPS_1")
                    ++wrong;
            }
        }
    };
    std::thread a(work, false);
    std::thread b(work, true);
    std::thread c(work, false);
    a.join();
    b.join();
    c.join();
    // Read only after the joins, when no thread can change the counters any more.
    EXPECT_EQ(fake->overlaps.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RemoteManagerFactoryTest, HostsThatWouldChangeTheRequestAddressAreInvalidNames) {
    // In an address, an @ makes the text before it user information, and ? or # ends the host and
    // starts a query or fragment, so such a name could lead to another host than it seems to.
    // Spaces and control characters, the byte 7F included, are refused as well, also inside the
    // brackets of an IPv6 address.
    for (const char* name : {"sync://a b/system", "sync://a\tb/system", "sync://host\n/system", "sync://\x01host/system",
                             "sync://ho\x7Fst/system", "sync://user@127.0.0.2/system", "sync://127.0.0.2?x/system",
                             "sync://127.0.0.2#x/system", "sync://@/system", "sync://[::1 ]/system"}) {
        SCOPED_TRACE(name);
        const Raised raised = raisedBy([&] { tamsa::TidexSession::createTidexManager(name); });
        EXPECT_EQ(raised.code, tamsaerr_invalidResourceNameFormat);
        // The failure names the factory function, so it is the name itself that is refused there.
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "createTidexManager");
    }
}

} // namespace
