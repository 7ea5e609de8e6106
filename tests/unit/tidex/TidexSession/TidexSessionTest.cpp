// The time-reference session against a fake manager that counts its calls.
#include "tidex/TidexSession.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tamsa.h>

#include "support/Raise.h"

#include "unit/tidex/MockManager.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;
using tidextest::raisedBy;

// Adds a destruction counter to the mock. The counter belongs to the caller and must outlive the
// object; with a null pointer nothing is counted.
class FakeManager : public tidextest::MockManager {
public:
    explicit FakeManager(int* destroyed = nullptr) : destroyed(destroyed) {}
    ~FakeManager() override {
        if (destroyed)
            ++*destroyed;
    }

    int* destroyed;
};

class TidexSessionTest : public ::testing::Test {
protected:
    TidexSessionTest() {
        // The strict mock turns a call without a matching expectation into a test failure, so each
        // test must announce the manager calls it causes.
        auto owned = std::make_unique<StrictMock<FakeManager>>(&destroyed);
        // The raw pointer has to be taken before the move empties owned. The session then owns the
        // manager, so this pointer dangles as soon as the session is destroyed.
        manager = owned.get();
        session = std::make_unique<tamsa::TidexSession>(std::move(owned));
    }

    // The manager answers the service attribute with this reply, once.
    void reply(const std::string& attribute, const std::string& json) {
        // The second argument is the output string, which the action fills with the JSON text.
        // WillOnce makes a second query for the same attribute fail, so a test calls this again
        // before each further read.
        EXPECT_CALL(*manager, getTdmAttrJson(attribute, _)).WillOnce(SetArgReferee<1>(json));
    }

    // Declared before session because members are destroyed in reverse order: the manager's
    // destructor increments this counter while the session is being torn down.
    int destroyed = 0;
    StrictMock<FakeManager>* manager;
    std::unique_ptr<tamsa::TidexSession> session;
};

TEST_F(TidexSessionTest, StartsUnregisteredWithoutADeviceAndDeletesItsManager) {
    EXPECT_EQ(session->id, 0u);
    EXPECT_FALSE(session->hasDevice);
    // This is the smart pointer's reset, which destroys the session and with it the manager it
    // owns.
    session.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TidexSessionTest, GetTimeSplitsTheServiceOffset) {
    // The offset is split at 10^9: 1700000000123456789 gives 1700000000 seconds and 123456789
    // nanoseconds. The second row is the largest offset whose seconds still fit 32 bits. A sign is
    // accepted, and "-0" counts as zero.
    struct {
        const char* text;
        ViUInt32 seconds;
        ViUInt32 nanoseconds;
    } cases[] = {
        {"1700000000123456789", 1700000000u, 123456789u},
        {"4294967295999999999", 4294967295u, 999999999u},
        {"+5", 0u, 5u},
        {"0", 0u, 0u},
        {"-0", 0u, 0u},
    };
    for (const auto& c : cases) {
        reply("epochOffsetInNsec", std::string(R"({"epochOffsetInNsec":")") + c.text + "\"}");
        // The outputs start at 1 so that the rows expecting zero prove a write took place.
        ViUInt32 seconds = 1, nanoseconds = 1;
        ViUInt16 fraction = 1;
        session->getTime(&seconds, &nanoseconds, &fraction);
        EXPECT_EQ(seconds, c.seconds) << c.text;
        EXPECT_EQ(nanoseconds, c.nanoseconds) << c.text;
        EXPECT_EQ(fraction, 0u);
    }
    // The member name matches in any letter case.
    reply("epochOffsetInNsec", R"({"EPOCHOFFSETINNSEC":"2000000001"})");
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    session->getTime(&seconds, &nanoseconds, &fraction);
    EXPECT_EQ(seconds, 2u);
    EXPECT_EQ(nanoseconds, 1u);
}

TEST_F(TidexSessionTest, GetTimeFailuresLeaveTheOutputsUntouched) {
    // Runs one failing call on outputs preset to 11, 22 and 33. A value stored before the failure
    // was noticed would show up as a changed output.
    auto expectUntouched = [&](const std::function<void(ViUInt32*, ViUInt32*, ViUInt16*)>& check) {
        ViUInt32 seconds = 11, nanoseconds = 22;
        ViUInt16 fraction = 33;
        check(&seconds, &nanoseconds, &fraction);
        EXPECT_EQ(seconds, 11u);
        EXPECT_EQ(nanoseconds, 22u);
        EXPECT_EQ(fraction, 33u);
    };
    // Negative offsets never wrap into a time, not even those whose
    // remainder modulo 2^64 would fit the seconds.
    for (const char* text : {"4294967296000000000", "-1", "-18446744073709551615", "-14151776777709551617"}) {
        // The first text is 4294967296 seconds, one more than 32 bits hold. The last one plus 2^64
        // is 4294967295999999999, which would pass as a valid time if the sign were lost in
        // unsigned arithmetic.
        reply("epochOffsetInNsec", std::string(R"({"epochOffsetInNsec":")") + text + "\"}");
        expectUntouched([&](ViUInt32* s, ViUInt32* n, ViUInt16* f) {
            tidextest::Raised raised = raisedBy([&] { session->getTime(s, n, f); });
            EXPECT_EQ(raised.code, tamsaerr_overflow) << text;
            EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getTime");
        });
    }
    for (const char* member : {R"("")", "null", R"(" 5")", R"("5 ")", R"("5.0")", R"("5e3")",
                               R"("18446744073709551616")", R"("0x10")"}) {
        // The members are inserted with their own quotes, so null can stand beside the strings.
        // Spaces, fractions, exponents, hex and 2^64 itself are refused by the conversion, and its
        // bad_lexical_cast leaves getTime as it is, not as the library's exception.
        reply("epochOffsetInNsec", std::string(R"({"epochOffsetInNsec":)") + member + "}");
        expectUntouched([&](ViUInt32* s, ViUInt32* n, ViUInt16* f) {
            EXPECT_THROW(session->getTime(s, n, f), boost::bad_lexical_cast) << member;
        });
    }
    // Kept in a variable because the raised detail must quote the reply word for word under
    // "json".
    const std::string withoutMember = R"({"other":"1"})";
    reply("epochOffsetInNsec", withoutMember);
    expectUntouched([&](ViUInt32* s, ViUInt32* n, ViUInt16* f) {
        tidextest::Raised raised = raisedBy([&] { session->getTime(s, n, f); });
        EXPECT_EQ(raised.code, tamsaerr_trAttrNotFound);
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Failed to parse attribute from Tidex metadata.");
        EXPECT_EQ(raised.text({"tamsa_debug", "json"}), withoutMember);
        EXPECT_EQ(raised.text({"tamsa_debug", "key"}), "epochOffsetInNsec");
    });
    // The offset must arrive as a JSON string: a bare number is a type error (-52004), distinct
    // from text that does not parse at all (-52005).
    reply("epochOffsetInNsec", R"({"epochOffsetInNsec":1700000000})");
    expectUntouched([&](ViUInt32* s, ViUInt32* n, ViUInt16* f) {
        EXPECT_EQ(raisedBy([&] { session->getTime(s, n, f); }).code, -52004);
    });
    reply("epochOffsetInNsec", "not json");
    expectUntouched([&](ViUInt32* s, ViUInt32* n, ViUInt16* f) {
        EXPECT_EQ(raisedBy([&] { session->getTime(s, n, f); }).code, -52005);
    });
}

TEST_F(TidexSessionTest, GetTimeRefusesAMissingOutputBeforeAskingTheManager) {
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    // Each call leaves out one output and passes the other two, so all three pointers have to be
    // checked before anything is written or asked.
    const std::function<void()> calls[] = {
        [&] { session->getTime(nullptr, &nanoseconds, &fraction); },
        [&] { session->getTime(&seconds, nullptr, &fraction); },
        [&] { session->getTime(&seconds, &nanoseconds, nullptr); },
    };
    for (const auto& call : calls) {
        tidextest::Raised raised = raisedBy(call);
        EXPECT_EQ(raised.code, tamsaerr_invParameter);
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Encountered missing parameter needed for task completion.");
        EXPECT_EQ(raised.text({"tamsa_debug", "value"}), "NULL");
    }
    EXPECT_EQ(seconds + nanoseconds + fraction, 0u);
    // The strict manager fails the test on any call.
}

TEST_F(TidexSessionTest, AdjustTimeRaisesEveryNonZeroResult) {
    // The largest 64-bit value must reach the manager unchanged, and a result of 0 returns without
    // raising.
    EXPECT_CALL(*manager, adjustTime(18446744073709551615u, 7u)).WillOnce(Return(0));
    session->adjustTimeBeta(18446744073709551615u, 7u);
    // The positive 7 is as much a failure as the negative results, so the test is for nonzero and
    // not for below zero.
    for (int32_t result : {-1074118641, -5, 7}) {
        // gMock tries the newest expectation first, so the one used up in the previous round, with
        // the same arguments, does not get in the way.
        EXPECT_CALL(*manager, adjustTime(1u, 2u)).WillOnce(Return(result));
        tidextest::Raised raised = raisedBy([&] { session->adjustTimeBeta(1u, 2u); });
        EXPECT_EQ(raised.code, result);
        EXPECT_EQ(raised.text({"error_constant"}), "retVal");
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Adjust Time call failed");
    }
}

TEST_F(TidexSessionTest, TimeReferenceNamesAreJoinedInTheServicesOrder) {
    // A value that is no list, such as a plain string, null or an empty object, gives no names
    // instead of an error. Empty and repeated entries are kept: "a", "" and "a" become "a,,a".
    struct {
        const char* reply;
        const char* names;
    } cases[] = {
        {R"({"allTimeReferences":[]})", ""},
        {R"({"allTimeReferences":"GPS_1"})", ""},
        {R"({"allTimeReferences":null})", ""},
        {R"({"allTimeReferences":{}})", ""},
        {R"({"allTimeReferences":["GPS_1"]})", "GPS_1"},
        {R"({"allTimeReferences":["a","b"]})", "a,b"},
        {R"({"ALLTIMEREFERENCES":["IEEE 1588-2008_1","GPS_1","PPS_1"]})", "IEEE 1588-2008_1,GPS_1,PPS_1"},
        {R"({"allTimeReferences":["a","","a"]})", "a,,a"},
    };
    for (const auto& c : cases) {
        reply("allTimeReferences", c.reply);
        // The preset text shows that the result replaces the old contents, even when the list is
        // empty.
        std::string names = "previous";
        session->getTimeReferenceNames(names);
        EXPECT_EQ(names, c.names) << c.reply;
    }
    // A wrong type, whether of an entry or of the whole reply, gives -52004, a missing member
    // -52006 and unparsable text -52005. An object with content fails, although the empty object
    // above does not.
    struct {
        const char* reply;
        int32_t code;
    } failures[] = {
        {R"({"allTimeReferences":[1]})", -52004},
        {R"({"allTimeReferences":{"a":"b"}})", -52004},
        {R"(["a"])", -52004},
        {R"({"other":[]})", -52006},
        {"[", -52005},
    };
    for (const auto& f : failures) {
        reply("allTimeReferences", f.reply);
        std::string names = "previous";
        EXPECT_EQ(raisedBy([&] { session->getTimeReferenceNames(names); }).code, f.code) << f.reply;
        // The output keeps its old text on failure, so names may be stored only once the whole
        // reply has been read.
        EXPECT_EQ(names, "previous");
    }
}

TEST_F(TidexSessionTest, SelectionQueriesReadOnlyWhatTheManagerReports) {
    // The fake fills in an id and still returns false. The return value decides, so the id must be
    // ignored and the result is empty.
    EXPECT_CALL(*manager, getSelectedTrId(_)).WillOnce(DoAll(SetArgReferee<0>("GPS_1"), Return(false)));
    EXPECT_EQ(session->getSelectedTrId(), "");
    EXPECT_CALL(*manager, getSelectedTrId(_)).WillOnce(DoAll(SetArgReferee<0>("GPS_1"), Return(true)));
    EXPECT_EQ(session->getSelectedTrId(), "GPS_1");

    // Repeated because both getters ask the manager. The 99 must not leak out while the call
    // returns false.
    EXPECT_CALL(*manager, getSelectedTrOffsetNanos(_)).WillRepeatedly(DoAll(SetArgReferee<0>(99), Return(false)));
    EXPECT_EQ(session->getSelectedTrOffsetSeconds(), 0.0);
    EXPECT_EQ(session->getSelectedTrOffsetNanos(), 0.0);
    // The newer expectation takes over from the one above. Here -1500000000 ns reads as -1.5
    // seconds from one getter and as the same count, converted to floating point, from the other.
    EXPECT_CALL(*manager, getSelectedTrOffsetNanos(_))
        .WillRepeatedly(DoAll(SetArgReferee<0>(-1500000000), Return(true)));
    EXPECT_EQ(session->getSelectedTrOffsetSeconds(), -1.5);
    EXPECT_EQ(session->getSelectedTrOffsetNanos(), -1.5e9);
}

TEST_F(TidexSessionTest, ServiceOperationsGoToTheManager) {
    EXPECT_CALL(*manager, persistConfig()).Times(1);
    EXPECT_CALL(*manager, restartService()).Times(1);
    EXPECT_CALL(*manager, bringDownService()).Times(1);
    EXPECT_CALL(*manager, bringUpService()).Times(1);
    EXPECT_CALL(*manager, setTrAttr("GPS_1", "isEnabled", "1")).Times(1);
    EXPECT_CALL(*manager, getTrMetadataJson("GPS_1", _)).WillOnce(SetArgReferee<1>(R"({"type":"GPS"})"));
    session->persistConfig();
    // This calls the session's own reset method, which restarts the service; with a dot instead of
    // the arrow it would destroy the session.
    session->reset();
    session->bringDownService();
    session->bringUpService();
    session->setTrAttr("GPS_1", "isEnabled", "1");
    std::string json;
    session->getTrMetadataJson("GPS_1", json);
    EXPECT_EQ(json, R"({"type":"GPS"})");

    // Manager failures pass unchanged.
    EXPECT_CALL(*manager, persistConfig()).WillOnce([] { TAMSA_RAISE(-1074100991).raise(); });
    EXPECT_EQ(raisedBy([&] { session->persistConfig(); }).code, -1074100991);
}

TEST_F(TidexSessionTest, ModuleOperationsAreNotSupported) {
    ViChar driver[256], firmware[256];
    ViReal64 temperature = 0;
    // No expectation is set, so the strict manager also proves that these operations are refused
    // without asking it. The func detail must name the operation that was called.
    const struct {
        const char* func;
        std::function<void()> call;
    } operations[] = {
        {"revisionQuery", [&] { session->revisionQuery(driver, firmware); }},
        {"setTime", [&] { session->setTime(0, 1, 2, 3); }},
        {"readCurrentTemperature", [&] { session->readCurrentTemperature(&temperature); }},
    };
    for (const auto& operation : operations) {
        tidextest::Raised raised = raisedBy(operation.call);
        EXPECT_EQ(raised.code, tamsaerr_featureNotSupported);
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), operation.func);
    }
}

} // namespace
