// The public header against the library behind it: every status code it
// names is one the library has the documented message for, and the
// attribute ids of each group are exactly those that the sessions the
// group's heading names dispatch, each through the C type the header gives.
// The ids a session dispatches are found by asking it for every id of the
// attribute range through each typed getter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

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

// The service both the time-reference session and the 410 reach: a GPS
// reference in use on the 410, so that the attributes of the reference in
// use have one to answer for.
const char* const kService = R"({"devices":{
  "system":{"timeReferences":[
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}}],"selected":"GPS_1"},
  "Dev1":{"attributes":{"isHostTimeSynchronized":true},"timeReferences":[
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0}},
    {"name":"IEEE 802.1AS-2011_1","attributes":{"type":"IEEE 802.1AS-2011","isEnabled":false,"priority":1}},
    {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2}},
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1,"lastSyncId":7}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4}}],"selected":"GPS_1"}}})";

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

    // Whether the session dispatches the id through the getter of the type:
    // anything but "attribute not supported" and, for the time-reference
    // attributes, "invalid type" (a failure of the service or a missing
    // active item still shows that the id is served).
    bool dispatches(ViAttr id, const std::string& type)
    {
        ViStatus status = VI_SUCCESS;
        if (type == "ViInt32") {
            ViInt32 value = 0;
            status = tamsa_GetAttributeViInt32(vi, VI_NULL, id, &value);
        } else if (type == "ViReal64") {
            ViReal64 value = 0.0;
            status = tamsa_GetAttributeViReal64(vi, VI_NULL, id, &value);
        } else if (type == "ViBoolean") {
            ViBoolean value = VI_FALSE;
            status = tamsa_GetAttributeViBoolean(vi, VI_NULL, id, &value);
        } else {
            ViChar value[256];
            status = tamsa_GetAttributeViString(vi, VI_NULL, id, sizeof value, value);
        }
        return status != tamsaerr_nsupAttr && status != tamsaerr_invalidType;
    }

    tidextest::SimClient client;
    ViSession vi = 0;
};

TEST_P(PublishedAttributes, AreThoseTheSessionDispatchesWithTheirTypes)
{
    ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
    const std::string kind = GetParam().kind;

    std::map<uint32_t, const Attribute*> published;
    for (const Attribute& a : header().attributes) {
        if (a.kinds.count(kind) != 0) {
            published.emplace(a.id, &a);
        }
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

INSTANTIATE_TEST_SUITE_P(Sessions, PublishedAttributes,
                         testing::Values(SessionKind{"time-reference", "system"}, SessionKind{"410", "Dev1"},
                                         SessionKind{"220T", "Router"}),
                         [](const testing::TestParamInfo<SessionKind>& info) {
                             const std::string kind = info.param.kind;
                             return kind == "time-reference" ? std::string("TimeReference") : "Module" + kind;
                         });

}  // namespace
