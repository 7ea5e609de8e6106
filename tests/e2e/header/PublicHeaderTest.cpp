// The public header against the library behind it: every status code it
// names is one the library has the documented message for, and the
// attribute ids of each group are exactly those that the sessions the
// group's heading names dispatch, each through the C type the header gives,
// taking the active item and refusing writes as the id's marks say.
// The ids a session dispatches are found by asking it for every id of the
// attribute range through each typed getter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DocumentedStatuses.h"
#include "PublicHeader.h"
#include "tamsa.h"
#include "tidex/SimClient.h"

extern "C" int cClientUsesThePublishedNames(void);

namespace {

using publicheader::Attribute;
using publicheader::Header;

constexpr uint32_t kFirstAttribute = 1150000;
constexpr uint32_t kLastAttribute = 1151303;
const char* const kTypes[] = {"ViInt32", "ViReal64", "ViBoolean", "ViString"};

const Header& header()
{
    static const Header h = publicheader::readHeader(TAMSA_PUBLIC_HEADER);
    return h;
}

TEST(PublicHeader, StatusCodesAreTheLibrarysWithTheirDocumentedMessages)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    EXPECT_EQ(header().malformed, std::vector<std::string>{});

    std::map<std::string, DocumentedStatus> documented;
    for (const DocumentedStatus& s : kDocumentedStatuses) {
        if (s.name != nullptr) {
            documented.emplace(s.name, s);
        }
    }
    std::set<std::string> published;
    for (const publicheader::Status& s : header().statuses) {
        EXPECT_TRUE(published.insert(s.name).second) << s.name << " twice";
        const auto found = documented.find(s.name);
        if (found == documented.end()) {
            ADD_FAILURE() << s.name << " is no documented status name";
            continue;
        }
        EXPECT_EQ(s.code, found->second.code) << s.name;
        ViChar message[256];
        EXPECT_EQ(tamsa_error_message(VI_NULL, static_cast<ViStatus>(s.code), message), VI_SUCCESS) << s.name;
        EXPECT_STREQ(message, found->second.text) << s.name;
    }
    std::set<std::string> names;
    for (const auto& entry : documented) {
        names.insert(entry.first);
    }
    EXPECT_EQ(published, names) << "every documented name is published";

    // The one status tamsa_error_message gives of its own.
    ViChar message[256];
    EXPECT_EQ(tamsa_error_message(VI_NULL, 0, message), tamsaerr_warn_unknownStatusCode);
}

// A status that a comment names is one the header defines, and so one
// whose value and message the case above holds.
TEST(PublicHeader, EveryStatusACommentNamesIsDefined)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    std::set<std::string> defined;
    for (const publicheader::Status& s : header().statuses) {
        defined.insert(s.name);
    }
    ASSERT_FALSE(header().mentionedStatuses.empty());
    for (const std::string& name : header().mentionedStatuses) {
        EXPECT_EQ(defined.count(name), 1u) << name << " is named in a comment but not defined";
    }
}

// The codes that reach callers unchanged without a text of their own are
// listed in the status section, each with its bit pattern, and
// tamsa_error_message names each by that number.
TEST(PublicHeader, CodesPassedThroughAreListedAndNamedByNumber)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    std::set<int32_t> listed;
    for (const publicheader::ListedCode& c : header().listedCodes) {
        EXPECT_TRUE(listed.insert(c.code).second) << c.code << " twice";
        EXPECT_EQ(static_cast<uint32_t>(c.code), c.pattern) << c.code;
        ViChar message[256];
        EXPECT_EQ(tamsa_error_message(VI_NULL, c.code, message), tamsaerr_warn_unknownStatusCode) << c.code;
        char expected[32];
        std::snprintf(expected, sizeof expected, "Unknown status value 0x%08X", c.pattern);
        EXPECT_STREQ(message, expected) << c.code;
    }
    EXPECT_EQ(listed, std::set<int32_t>(std::begin(kPassedThroughStatuses), std::end(kPassedThroughStatuses)));
}

TEST(PublicHeader, EveryAttributeIdHasOneGroupOneTypeAndANumberOfItsOwn)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    EXPECT_EQ(header().malformed, std::vector<std::string>{});
    ASSERT_FALSE(header().attributes.empty());
    std::map<uint32_t, std::string> byId;
    std::set<std::string> names;
    for (const Attribute& a : header().attributes) {
        EXPECT_FALSE(a.kinds.empty()) << a.name << " is in no group of sessions";
        EXPECT_TRUE(std::find(std::begin(kTypes), std::end(kTypes), a.type) != std::end(kTypes)) << a.name;
        EXPECT_TRUE(names.insert(a.name).second) << a.name << " twice";
        const auto [at, added] = byId.emplace(a.id, a.name);
        EXPECT_TRUE(added) << a.name << " has the number of " << at->second;
        EXPECT_GE(a.id, kFirstAttribute) << a.name;
        EXPECT_LE(a.id, kLastAttribute) << a.name;
    }
}

// The header's own declarations, used from C99 after a VISA header.
TEST(PublicHeader, CompilesAsPedanticC99AfterAVisaHeader)
{
    EXPECT_EQ(cClientUsesThePublishedNames(), 0);
}

// One kind of session: the resource name that opens it in its machine.
struct SessionKind {
    const char* kind;
    const char* resourceName;
};

// The instances of the service, each with every member the service reports
// for its kind, so that every id has a value to read and to write back. GPS
// is selected, and in use on the 410, so that the attributes of the
// reference in use have one to answer for.
const std::string kInstances = R"([
  {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0,
    "portState":"PTP_SLAVE","stepsRemoved":1,"logSyncInterval":0,"meanPathDelay_ns":"1500",
    "gmIpAddress":"10.0.0.1","bmcaMode":"masterslave","interface":"eth0","localOffsetScaledLogVariance":20061,
    "leap59":false,"leap61":false,"timeTraceable":true,"frequencyTraceable":true,"timeSource":"GPS",
    "localClockId":"00:80:2F:FF:FE:12:34:56","localClass":248,"localAccuracy":"WITHIN_100NS","priority1":128,
    "priority2":127,"gmClockId":"00:80:2F:FF:FE:65:43:21","gmClass":6,"gmAccuracy":"WITHIN_25NS",
    "gmPriority1":126,"gmPriority2":125,"utcOffset_s":37,"utcOffsetValid":true,"lastSyncId":3,
    "correctionNanos":"0"}},
  {"name":"IEEE 802.1AS-2011_1","attributes":{"type":"IEEE 802.1AS-2011","isEnabled":false,"priority":1,
    "portState":"PTP_MASTER","logSyncInterval":-3,"logAnnounceInterval":1,"interface":"eth1",
    "neighborPropDelayThreshold":800,"asCapable":true,"localClockId":"00:80:2F:FF:FE:00:00:01",
    "clockClass":247,"clockAccuracy":"WITHIN_1US","priority1":246,"priority2":245,
    "gmClockId":"00:80:2F:FF:FE:00:00:02","gmClockClass":7,"gmClockAccuracy":33,"gmPriority1":244,
    "gmPriority2":243,"lastSyncId":4,"correctionNanos":"0"}},
  {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2,"irigMode":"DC",
    "signal":"usable","meroReservationStatus":0,"lastSyncId":5,"correctionNanos":"0"}},
  {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1,"antenna connected":true,
    "recalculatePosition":false,"satellites available":9,"self-survey percent complete":100,"mobileMode":false,
    "status":2,"utc offset":18,"utc offset valid":true,"time reference present":true,"lastSyncId":7,
    "correctionNanos":"0"}},
  {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4,"ppsTerminal":"/dev/tsync0.pfi1",
    "useManualTime":false,"initialTimeSeconds":1,"initialTimeNanoseconds":2,
    "initialTimeFractionalNanoseconds":3,"ppsSignalPresent":false,"terminalAvailable":true,"lastSyncId":6,
    "correctionNanos":"0"}}])";

// The service both the time-reference session and the 410 reach.
const std::string kService = R"({"devices":{"system":{"timeReferences":)" + kInstances +
                             R"(,"selected":"GPS_1","selectedOffsetNanos":250},"Dev1":{"attributes":)"
                             R"({"isHostTimeSynchronized":true},"timeReferences":)" +
                             kInstances + R"(,"selected":"GPS_1","selectedOffsetNanos":250}}})";

// The active items tried: none, each instance and a terminal of the 410.
const std::set<std::string> kInstanceNames = {"IEEE 1588-2008_1", "IEEE 802.1AS-2011_1", "IRIG-B_1", "GPS_1",
                                              "PPS_1"};
const std::vector<const char*> kItems = [] {
    std::vector<const char*> items = {VI_NULL, ""};
    for (const std::string& name : kInstanceNames) {
        items.push_back(name.c_str());
    }
    items.push_back("PFI1");
    return items;
}();

std::string itemText(const char* item) { return item == VI_NULL ? "NULL" : '"' + std::string(item) + '"'; }

// One read: its status and, when it succeeded, the value as text, in a
// form that writes back the same value.
struct Reading {
    ViStatus status = VI_SUCCESS;
    std::string value;
    bool operator==(const Reading& other) const { return status == other.status && value == other.value; }
};

std::ostream& operator<<(std::ostream& out, const Reading& r)
{
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(r.status));
    return out << status << (r.status == VI_SUCCESS ? " " + r.value : std::string());
}

class PublishedAttributes : public testing::TestWithParam<SessionKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.ok());
        client.reset();
        ASSERT_EQ(client.loadScenario(kService), 0);
        ASSERT_EQ(tamsa_init(GetParam().resourceName, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    }
    void TearDown() override { tamsa_close(vi); }

    Reading read(const char* item, ViAttr id, const std::string& type)
    {
        ViChar text[256] = "";
        ViStatus status = VI_SUCCESS;
        if (type == "ViInt32") {
            ViInt32 value = 0;
            status = tamsa_GetAttributeViInt32(vi, item, id, &value);
            std::snprintf(text, sizeof text, "%d", value);
        } else if (type == "ViReal64") {
            ViReal64 value = 0.0;
            status = tamsa_GetAttributeViReal64(vi, item, id, &value);
            std::snprintf(text, sizeof text, "%.17g", value);
        } else if (type == "ViBoolean") {
            ViBoolean value = VI_FALSE;
            status = tamsa_GetAttributeViBoolean(vi, item, id, &value);
            std::snprintf(text, sizeof text, "%u", value);
        } else {
            status = tamsa_GetAttributeViString(vi, item, id, sizeof text, text);
        }
        return {status, status == VI_SUCCESS ? text : ""};
    }

    // The empty text writes 0, 0.0, false or "".
    ViStatus write(const char* item, ViAttr id, const std::string& type, const std::string& value)
    {
        const char* text = value.c_str();
        if (type == "ViInt32") {
            return tamsa_SetAttributeViInt32(vi, item, id, static_cast<ViInt32>(std::strtol(text, nullptr, 10)));
        }
        if (type == "ViReal64") {
            return tamsa_SetAttributeViReal64(vi, item, id, std::strtod(text, nullptr));
        }
        if (type == "ViBoolean") {
            return tamsa_SetAttributeViBoolean(vi, item, id, static_cast<ViBoolean>(std::strtoul(text, nullptr, 10)));
        }
        return tamsa_SetAttributeViString(vi, item, id, text);
    }

    // Whether the session dispatches the id through the getter of the type:
    // anything but "attribute not supported" and, for the time-reference
    // attributes, "invalid type" (a failure of the service or a missing
    // active item still shows that the id is served).
    bool dispatches(ViAttr id, const std::string& type)
    {
        const ViStatus status = read(VI_NULL, id, type).status;
        return status != tamsaerr_nsupAttr && status != tamsaerr_invalidType;
    }

    // The ids the header publishes for this kind of session.
    std::vector<const Attribute*> published()
    {
        std::vector<const Attribute*> attributes;
        for (const Attribute& a : header().attributes) {
            if (a.kinds.count(GetParam().kind) != 0) {
                attributes.push_back(&a);
            }
        }
        return attributes;
    }

    tidextest::SimClient client;
    ViSession vi = 0;
};

TEST_P(PublishedAttributes, AreThoseTheSessionDispatchesWithTheirTypes)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    const std::string kind = GetParam().kind;

    std::map<uint32_t, const Attribute*> published;
    for (const Attribute* a : this->published()) {
        published.emplace(a->id, a);
    }
    std::map<uint32_t, std::set<std::string>> dispatched;
    for (uint32_t id = kFirstAttribute; id <= kLastAttribute; ++id) {
        for (const char* type : kTypes) {
            if (dispatches(id, type)) {
                dispatched[id].insert(type);
            }
        }
    }

    std::set<uint32_t> unpublished, undispatched;
    for (const auto& entry : dispatched) {
        if (published.count(entry.first) == 0) {
            unpublished.insert(entry.first);
        }
    }
    for (const auto& entry : published) {
        if (dispatched.count(entry.first) == 0) {
            undispatched.insert(entry.first);
        }
    }
    EXPECT_EQ(unpublished, std::set<uint32_t>{}) << "dispatched by the " << kind << " session, not published for it";
    EXPECT_EQ(undispatched, std::set<uint32_t>{}) << "published for the " << kind << " session, not dispatched";

    for (const auto& [id, a] : published) {
        const std::set<std::string>& types = dispatched[id];
        EXPECT_EQ(types.count(a->type), 1u) << a->name << " is not served as " << a->type;
        // An id the session answers itself has that one type; the
        // time-reference ids without their instance answer every getter
        // with the missing item.
        if (a->kinds.count("time-reference") == 0) {
            EXPECT_EQ(types, std::set<std::string>{a->type}) << a->name;
        }
    }
}

// An id is marked read-only for a kind of session exactly when that session
// takes no write of it: of the value read with each active item (or of 0,
// 0.0, false or "" where nothing can be read), each on the service as the
// scenario has it. The board's own values are written back as read. Named
// with an instance, a read-only id is refused for one of the reasons the
// header gives.
TEST_P(PublishedAttributes, AreMarkedReadOnlyWhereNoWriteIsTaken)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    const std::string kind = GetParam().kind;
    const std::set<ViStatus> reasons = {tamsaerr_attrReadonly, tamsaerr_nsupAttr, tamsaerr_trAttrNotFound};
    std::map<std::string, std::string> refused;
    std::set<std::string> marked;
    for (const Attribute* a : published()) {
        if (a->readOnly.count(kind) != 0) {
            marked.insert(a->name);
        }
        std::string refusals;
        std::set<ViStatus> instanceRefusals;
        bool taken = false;
        for (const char* item : kItems) {
            ASSERT_EQ(client.loadScenario(kService), 0);
            const ViStatus status = write(item, a->id, a->type, read(item, a->id, a->type).value);
            taken = status == VI_SUCCESS;
            if (taken) {
                break;
            }
            refusals.append(" ").append(itemText(item)).append(": ").append(testing::PrintToString(Reading{status, ""}));
            if (item != VI_NULL && kInstanceNames.count(item) != 0) {
                instanceRefusals.insert(status);
            }
        }
        if (!taken) {
            refused.emplace(a->name, refusals);
            for (const ViStatus status : instanceRefusals) {
                EXPECT_EQ(reasons.count(status), 1u) << a->name << " refused with" << refusals;
            }
        }
    }
    ASSERT_EQ(client.loadScenario(kService), 0);

    for (const auto& [name, refusals] : refused) {
        EXPECT_EQ(marked.count(name), 1u) << name << " takes no write on the " << kind << " session, but is not "
                                          << "marked read-only for it; refused with" << refusals;
    }
    for (const std::string& name : marked) {
        EXPECT_EQ(refused.count(name), 1u) << name << " is marked read-only, but the " << kind
                                           << " session takes a write of it";
    }
}

// The active item is taken as the marks say: an id marked "no item" reads
// the same with every item; one with a default instance reads without an
// item what it reads with that instance; any other time-reference id fails
// without an item for want of one.
TEST_P(PublishedAttributes, TakeTheActiveItemAsMarked)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    const std::string kind = GetParam().kind;
    for (const Attribute* a : published()) {
        const Reading none = read(kItems[0], a->id, a->type);
        const Reading empty = read(kItems[1], a->id, a->type);
        const auto defaultItem = a->defaultItem.find(kind);
        if (a->noItem.count(kind) != 0) {
            for (const char* item : kItems) {
                EXPECT_EQ(read(item, a->id, a->type), none) << a->name << " with " << itemText(item);
            }
        } else if (defaultItem != a->defaultItem.end()) {
            const Reading named = read(defaultItem->second.c_str(), a->id, a->type);
            EXPECT_EQ(named.status, VI_SUCCESS) << a->name << " with " << itemText(defaultItem->second.c_str());
            EXPECT_EQ(none, named) << a->name << " without an item";
            EXPECT_EQ(empty, named) << a->name << " with the empty item";
        } else if (a->kinds.count("time-reference") != 0 && a->noItem.empty() && a->defaultItem.empty()) {
            EXPECT_EQ(none.status, tamsaerr_terminalNotSpecified) << a->name << " without an item";
            EXPECT_EQ(empty.status, tamsaerr_terminalNotSpecified) << a->name << " with the empty item";
        }
    }
}

// Outside the graphical environment no session reads or writes a text
// handle of the environment, and none is touched.
TEST_P(PublishedAttributes, TextHandlesAreNotSupportedOutsideTheGraphicalEnvironment)
{
    GwTextBlock block{};
    GwTextBlock* blockPointer = &block;
    GwTextHandle handle = &blockPointer;
    GwTextHandle none = nullptr;
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, VI_NULL, TAMSA_ATTR_SELECTED_TR, &none),
              tamsaerr_featureNotSupported);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, VI_NULL, TAMSA_ATTR_SELECTED_TR, &handle),
              tamsaerr_featureNotSupported);
    EXPECT_EQ(handle, &blockPointer);
}

INSTANTIATE_TEST_SUITE_P(Sessions, PublishedAttributes,
                         testing::Values(SessionKind{"time-reference", "system"}, SessionKind{"410", "Dev1"},
                                         SessionKind{"220T", "Router"}),
                         [](const testing::TestParamInfo<SessionKind>& info) {
                             const std::string kind = info.param.kind;
                             return kind == "time-reference" ? std::string("TimeReference") : "Module" + kind;
                         });

}  // namespace
