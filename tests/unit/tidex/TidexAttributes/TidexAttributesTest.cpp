// The typed attribute operations of the time-reference session against a
// service that logs every call.
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <tamsa.h>

#include "tidex/TidexApiAttrDict.h"
#include "tidex/TidexSession.h"
#include "unit/tidex/FakeService.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using namespace tamsa;
using tidextest::raisedBy;
using Calls = std::vector<std::string>;

// Names of instances, not of types: the fixture registers them under the types "IEEE 1588-2008"
// and "IEEE 802.1AS-2011". The "_1" matters, because the dictionary maps hold type names and the
// service is asked by instance name.
const char* const k1588 = "IEEE 1588-2008_1";
const char* const k8021AS = "IEEE 802.1AS-2011_1";

// How a failure shows: the library's code, or a standard exception that
// the C API reports as tamsaerr_internalSoftware.
constexpr int32_t kStandardException = 1;

// Turns the outcome of an action into one number, so tables can list success, library errors and
// standard exceptions in one column. 0 means nothing was thrown. An exception of another kind is
// not caught and fails the test.
int32_t failureOf(const std::function<void()>& action) {
    try {
        // Handlers are tried in order, so the library's own exception comes first. Behind the
        // general handler its code could be lost, with kStandardException reported instead.
        action();
    } catch (const qxerr::Exception& e) {
        return e.code();
    } catch (const std::exception&) {
        return kStandardException;
    }
    return 0;
}

class TidexAttributes : public ::testing::Test {
protected:
    TidexAttributes() {
        // The session takes ownership of the fake, so the pointer for the tests has to be taken
        // before the move. It is valid as long as the session lives.
        auto owned = std::make_unique<tidextest::FakeService>();
        service = owned.get();
        session = std::make_unique<TidexSession>(std::move(owned));
        service->addInstance(k1588, "IEEE 1588-2008");
        service->addInstance(k8021AS, "IEEE 802.1AS-2011");
        service->addInstance("GPS_1", "GPS");
        service->addInstance("PPS_1", "PPS");
        // The session starts with no selection and without a device. Tests that need either set it
        // themselves, and GoogleTest builds a new fixture for each test, so nothing carries over.
        service->addInstance("FreeRunning_1", "Free Running");
    }

    // The one member of an instance, and the calls start afresh.
    void member(const std::string& trId, const std::string& key, const std::string& json) {
        service->set(trId, key, json);
        // Clearing comes last, so a following comparison of the log sees just the calls of the
        // operation under test.
        service->calls.clear();
    }

    tidextest::FakeService* service;
    std::unique_ptr<TidexSession> session;
};

TEST_F(TidexAttributes, NullOutputsFailBeforeAnyServiceCall) {
    // The last entry would fail for three reasons: no output, no item and an unknown id. The
    // missing output is reported, which shows that it is checked before getAttrData runs.
    const std::function<void()> calls[] = {
        [&] { session->getAttributeViInt32("GPS_1", TAMSA_ATTR_GPS_STATUS, nullptr); },
        [&] { session->getAttributeViReal64(k1588, TAMSA_ATTR_1588_MEAN_PATH_DELAY, nullptr); },
        [&] { session->getAttributeViBoolean("GPS_1", TAMSA_ATTR_GPS_MOBILE_MODE, nullptr); },
        [&] { session->setAttributeViString("PPS_1", TAMSA_ATTR_PPS_TERMINAL, nullptr); },
        // Also ahead of the dictionary's own checks.
        [&] { session->getAttributeViInt32(nullptr, 1150000, nullptr); },
    };
    for (const auto& call : calls) {
        tidextest::Raised raised = raisedBy(call);
        EXPECT_EQ(raised.code, tamsaerr_invParameter);
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Encountered missing parameter needed for task completion.");
        EXPECT_EQ(raised.text({"tamsa_debug", "value"}), "NULL");
    }
    // Checked after all the calls, so one type query from any of them would fail here.
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(TidexAttributes, Int32ReadsWithTheirConversions) {
    // The same text can give different numbers, because the attribute picks the conversion:
    // "PTP_PASSIVE" is 6 for IEEE 1588-2008 and 3 for IEEE 802.1AS-2011. Texts outside the known
    // names differ too: an accuracy falls back to 0 or 254 and a time source to 0, while a port
    // state or BMCA mode raises, as the next test shows.
    struct {
        ViAttr attribute;
        const char* item;
        const char* key;
        const char* json;
        // The lowest value is written as -2147483647 - 1 in the table, since 2147483648 does not
        // fit a 32-bit int and a minus sign would be applied to a wider type.
        ViInt32 expected;
    } const cases[] = {
        {TAMSA_ATTR_1588_PORT_STATE, k1588, "portState", R"("PTP_SLAVE")", 8},
        {TAMSA_ATTR_1588_PORT_STATE, k1588, "portState", R"("PTP_PASSIVE")", 6},
        {TAMSA_ATTR_8021AS_PORT_STATE, k8021AS, "portState", R"("PTP_SLAVE")", 9},
        {TAMSA_ATTR_8021AS_PORT_STATE, k8021AS, "portState", R"("PTP_PASSIVE")", 3},
        {TAMSA_ATTR_8021AS_PORT_STATE, k8021AS, "portState", R"("PTP_MASTER")", 6},
        // IEEE 1588-2008 accuracies count from 1; unknown reads 0.
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", R"("WITHIN_25NS")", 1},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", R"("WITHIN_100NS")", 2},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", R"("GREATER_THAN_10S")", 18},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", R"("ACCURACY_UNKNOWN")", 0},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", R"("WITHIN_1000NS")", 0},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", "null", 0},
        {TAMSA_ATTR_1588_GM_CLOCK_ACCURACY, k1588, "gmAccuracy", R"("WITHIN_1S")", 16},
        // IEEE 802.1AS-2011 accuracies are the codes; the service may send the number.
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", R"("WITHIN_100NS")", 33},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", R"("ACCURACY_UNKNOWN")", 254},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", R"("WITHIN_1000NS")", 254},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", R"("")", 254},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", "null", 254},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", "33", 33},
        {TAMSA_ATTR_8021AS_GM_CLOCK_ACCURACY, k8021AS, "gmClockAccuracy", "49.7", 49},
        {TAMSA_ATTR_1588_TIME_SOURCE, k1588, "timeSource", R"("GPS")", 2},
        {TAMSA_ATTR_1588_TIME_SOURCE, k1588, "timeSource", R"("RESERVED")", 10},
        {TAMSA_ATTR_1588_TIME_SOURCE, k1588, "timeSource", R"("gps")", 0},
        {TAMSA_ATTR_1588_BMCA_MODE, k1588, "bmcaMode", R"("slaveonly")", 0},
        {TAMSA_ATTR_1588_BMCA_MODE, k1588, "bmcaMode", R"("masteronly")", 2},
        {TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD, k8021AS, "neighborPropDelayThreshold", "800", 800},
        {TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD, k8021AS, "neighborPropDelayThreshold", R"("800")", 800},
        // Plain numbers truncate toward zero.
        {TAMSA_ATTR_1588_PRIORITY1, k1588, "priority1", "12.9", 12},
        {TAMSA_ATTR_1588_PRIORITY1, k1588, "priority1", "-12.9", -12},
        {TAMSA_ATTR_TR_PRIORITY, "GPS_1", "priority", "-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.attribute << " " << c.json);
        member(c.item, c.key, c.json);
        // No row expects 77, so a read that succeeds without storing anything is noticed.
        ViInt32 value = 77;
        session->getAttributeViInt32(c.item, c.attribute, &value);
        EXPECT_EQ(value, c.expected);
        // Two calls in this order: the type query of the dictionary lookup, then the query for the
        // member name it gave. A cached or repeated query would change the log.
        EXPECT_EQ(service->calls, (Calls{std::string("getTrAttrJson ") + c.item + " type",
                                         std::string("getTrAttrJson ") + c.item + " " + c.key}));
    }
    // The member name of the reply matches in any letter case.
    service->reply(k1588, "portState", R"({"PORTSTATE":"PTP_MASTER"})");
    ViInt32 value = 0;
    // PTP_MASTER reads 5 here and 6 through the IEEE 802.1AS-2011 attribute in the table above.
    session->getAttributeViInt32(k1588, TAMSA_ATTR_1588_PORT_STATE, &value);
    EXPECT_EQ(value, 5);
}

TEST_F(TidexAttributes, Int32ReadFailuresLeaveTheValue) {
    // Two kinds of failure are kept apart: codes raised by the library, and standard exceptions
    // for text or numbers that do not convert. "800ns" is not wholly a number, and 2147483648 is
    // one more than ViInt32 can hold.
    struct {
        ViAttr attribute;
        const char* item;
        const char* key;
        const char* json; // NULL: no such member
        int32_t failure;
    } const cases[] = {
        {TAMSA_ATTR_1588_PORT_STATE, k1588, "portState", R"("ptp_slave")", tamsaerr_internalSoftware},
        {TAMSA_ATTR_1588_PORT_STATE, k1588, "portState", "null", tamsaerr_internalSoftware},
        {TAMSA_ATTR_8021AS_PORT_STATE, k8021AS, "portState", R"("PTP_SLAVE ")", tamsaerr_internalSoftware},
        {TAMSA_ATTR_1588_BMCA_MODE, k1588, "bmcaMode", R"("MasterOnly")", tamsaerr_internalSoftware},
        {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, k1588, "localAccuracy", "33", -52004},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", "true", -52004},
        {TAMSA_ATTR_8021AS_CLOCK_ACCURACY, k8021AS, "clockAccuracy", nullptr, tamsaerr_trAttrNotFound},
        {TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD, k8021AS, "neighborPropDelayThreshold", R"("800ns")",
         kStandardException},
        {TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD, k8021AS, "neighborPropDelayThreshold", "null",
         tamsaerr_internalSoftware},
        {TAMSA_ATTR_1588_PRIORITY1, k1588, "priority1", "2147483648", kStandardException},
        {TAMSA_ATTR_1588_PRIORITY1, k1588, "priority1", R"("12")", -52004},
        {TAMSA_ATTR_1588_PRIORITY1, k1588, "priority1", nullptr, tamsaerr_trAttrNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.attribute << " " << (c.json ? c.json : "absent"));
        // Removes what an earlier row stored, so a row without JSON really meets a reply that
        // lacks the member.
        service->members[c.item].erase(c.key);
        if (c.json)
            service->set(c.item, c.key, c.json);
        ViInt32 value = 77;
        EXPECT_EQ(failureOf([&] { session->getAttributeViInt32(c.item, c.attribute, &value); }), c.failure);
        // The output is written only after the conversion has succeeded, so a caller keeps its old
        // value on failure.
        EXPECT_EQ(value, 77);
    }

    // An absent member carries the reply and the member name.
    tidextest::Raised raised = raisedBy([&] {
        // Relies on the last row of the table, which erased priority1 and set nothing. That is why
        // the reply quoted in the debug object is "{}"; a row added after it that stores a member
        // of this instance could change that.
        ViInt32 value = 0;
        session->getAttributeViInt32(k1588, TAMSA_ATTR_1588_PRIORITY1, &value);
    });
    EXPECT_EQ(raised.text({"tamsa_debug", "message"}), "Failed to parse attribute from Tidex metadata.");
    EXPECT_EQ(raised.text({"tamsa_debug", "json"}), "{}");
    EXPECT_EQ(raised.text({"tamsa_debug", "key"}), "priority1");

    // A null member leaves the caller's variable as it was.
    member(k1588, "priority1", "null");
    // Here a null member is no failure, unlike for the port state and the delay threshold above.
    // The call succeeds and stores nothing, so 77 remains.
    ViInt32 value = 77;
    session->getAttributeViInt32(k1588, TAMSA_ATTR_1588_PRIORITY1, &value);
    EXPECT_EQ(value, 77);
}

TEST_F(TidexAttributes, Int32WritesAndBmcaModeNames) {
    // The index is the mode value: 0 is "slaveonly", 1 "masterslave" and 2 "masteronly". The
    // service gets the name, not the number.
    const char* const names[] = {"slaveonly", "masterslave", "masteronly"};
    for (ViInt32 mode = 0; mode < 3; ++mode) {
        service->calls.clear();
        session->setAttributeViInt32(k1588, TAMSA_ATTR_1588_BMCA_MODE, mode);
        EXPECT_EQ(service->calls, (Calls{"getTrAttrJson IEEE 1588-2008_1 type",
                                         std::string("setTrAttr IEEE 1588-2008_1 bmcaMode ") + names[mode]}));
    }
    // The nearest values outside 0 to 2 on either side. Conversion to a name happens before the
    // write, so a bad mode never reaches the service.
    for (ViInt32 mode : {3, -1}) {
        service->calls.clear();
        tidextest::Raised raised = raisedBy([&] { session->setAttributeViInt32(k1588, TAMSA_ATTR_1588_BMCA_MODE, mode); });
        EXPECT_EQ(raised.code, tamsaerr_invParameter);
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getBmcaModeStringFromEnum");
        // After the dictionary lookup, and nothing written.
        EXPECT_EQ(service->calls, Calls{"getTrAttrJson IEEE 1588-2008_1 type"});
    }
    service->calls.clear();
    // Attributes without a name table go out as plain decimal text, with the sign kept and up to
    // the largest ViInt32.
    session->setAttributeViInt32("GPS_1", TAMSA_ATTR_TR_PRIORITY, -2);
    session->setAttributeViInt32("PPS_1", TAMSA_ATTR_PPS_INITIAL_TIME_SECONDS, 2147483647);
    // writes() leaves out the type queries that each set makes first, so only the two writes are
    // compared.
    EXPECT_EQ(service->writes(),
              (Calls{"setTrAttr GPS_1 priority -2", "setTrAttr PPS_1 initialTimeSeconds 2147483647"}));
}

TEST_F(TidexAttributes, Real64ReadsAndWrites) {
    // The service reports the delay as text in nanoseconds and the attribute gives seconds: "1500"
    // becomes 1500 / 1e9 = 1.5e-06, and "-2e9" becomes -2.0. Infinity stays infinity when scaled.
    struct {
        const char* json;
        double expected; // seconds
    } const delays[] = {
        {R"("1500")", 1.5e-06}, {R"("inf")", std::numeric_limits<double>::infinity()}, {R"("-2e9")", -2.0},
    };
    for (const auto& c : delays) {
        member(k1588, "meanPathDelay_ns", c.json);
        ViReal64 value = 0.0;
        session->getAttributeViReal64(k1588, TAMSA_ATTR_1588_MEAN_PATH_DELAY, &value);
        // An exact comparison without a tolerance, so a change in how the scaling rounds can show
        // up here.
        EXPECT_EQ(value, c.expected) << c.json;
    }
    // The text has to be a number from start to end: a trailing space, an unfinished exponent and
    // an empty text are refused. A null member fails as well, where a null priority above is
    // passed over in silence.
    for (const char* json : {R"("5 ")", R"("5e")", "null", R"("")"}) {
        member(k1588, "meanPathDelay_ns", json);
        ViReal64 value = 7.0;
        EXPECT_EQ(failureOf([&] { session->getAttributeViReal64(k1588, TAMSA_ATTR_1588_MEAN_PATH_DELAY, &value); }),
                  kStandardException)
            << json;
        EXPECT_EQ(value, 7.0);
    }
    // No value yet reads 0.0; any other service failure passes through.
    service->failOn("getTrAttrJson IEEE 1588-2008_1 meanPathDelay_ns", tidextest::kAttributeNotAvailable);
    // Starts from 7.0 so that the 0.0 is seen to be stored. Only the code for an attribute not yet
    // available is turned into a value. The same call failing with kInstanceNotFound below raises.
    ViReal64 value = 7.0;
    session->getAttributeViReal64(k1588, TAMSA_ATTR_1588_MEAN_PATH_DELAY, &value);
    EXPECT_EQ(value, 0.0);
    service->failOn("getTrAttrJson IEEE 1588-2008_1 meanPathDelay_ns", tidextest::kInstanceNotFound);
    EXPECT_EQ(failureOf([&] { session->getAttributeViReal64(k1588, TAMSA_ATTR_1588_MEAN_PATH_DELAY, &value); }),
              tidextest::kInstanceNotFound);

    // In a session bound to a module the correction is a plain member, read
    // unscaled and written in the shortest text that reads back the same.
    session->hasDevice = true;
    // "2.5" reads as 2.5 nanoseconds, not as 2.5e-09 seconds like the delay. Without hasDevice
    // both directions would raise tamsaerr_nsupAttr.
    member("GPS_1", "correctionNanos", R"("2.5")");
    session->getAttributeViReal64("GPS_1", TAMSA_ATTR_CORRECTION_NANOS, &value);
    EXPECT_EQ(value, 2.5);
    member("GPS_1", "correctionNanos", "null");
    EXPECT_EQ(failureOf([&] { session->getAttributeViReal64("GPS_1", TAMSA_ATTR_CORRECTION_NANOS, &value); }),
              kStandardException);
    service->calls.clear();
    // 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits, while 0.1 itself
    // needs one. A fixed number of digits would either lose the former or lengthen the latter.
    for (double written : {0.1, 1.5e6, 1234567.5, 0.1 + 0.2})
        session->setAttributeViReal64("GPS_1", TAMSA_ATTR_CORRECTION_NANOS, written);
    EXPECT_EQ(service->writes(), (Calls{"setTrAttr GPS_1 correctionNanos 0.1", "setTrAttr GPS_1 correctionNanos 1.5e+06",
                                        "setTrAttr GPS_1 correctionNanos 1234567.5",
                                        "setTrAttr GPS_1 correctionNanos 0.30000000000000004"}));
}

TEST_F(TidexAttributes, CorrectionNeedsADevice) {
    ViReal64 value = 7.0;
    // The dictionary accepts this attribute for every type, so the refusal comes from the accessor
    // afterwards. The func member therefore names the accessor and not one of the record checks.
    tidextest::Raised get = raisedBy([&] { session->getAttributeViReal64("GPS_1", TAMSA_ATTR_CORRECTION_NANOS, &value); });
    EXPECT_EQ(get.code, tamsaerr_nsupAttr);
    EXPECT_EQ(get.text({"tamsa_debug", "func"}), "getAttributeViReal64");
    tidextest::Raised set = raisedBy([&] { session->setAttributeViReal64("GPS_1", TAMSA_ATTR_CORRECTION_NANOS, 1.0); });
    EXPECT_EQ(set.code, tamsaerr_nsupAttr);
    EXPECT_EQ(set.text({"tamsa_debug", "func"}), "setAttributeViReal64");
    // Only the dictionary's selection query was made.
    EXPECT_EQ(service->calls, (Calls{"getSelectedTrId", "getSelectedTrId"}));
    EXPECT_EQ(value, 7.0);
}

TEST_F(TidexAttributes, SelectedOffsetsAndSelectionTexts) {
    // Start values that differ from the expected ones, so the zeros and empty texts below prove
    // that each read stores a result. Having no selection is a normal state and not an error.
    ViReal64 seconds = 7.0, nanos = 7.0;
    std::string id = "old", type = "old";
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_SELECTED_TR_OFFSET, &seconds);
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS, &nanos);
    session->getAttributeViString(nullptr, TAMSA_ATTR_SELECTED_TR, id);
    session->getAttributeViString(nullptr, TAMSA_ATTR_SELECTED_TR_TYPE, type);
    EXPECT_EQ(seconds, 0.0);
    EXPECT_EQ(nanos, 0.0);
    EXPECT_EQ(id, "");
    EXPECT_EQ(type, "");

    service->selected = "GPS_1";
    // In nanoseconds: the first attribute scales it to -1500000000 / 1e9 = -1.5 seconds, the
    // second gives the same number unscaled as -1.5e9.
    service->offsetNanos = -1500000000;
    // PPS_1 is passed but GPS_1 is selected, and the results belong to GPS_1: these attributes do
    // not use the item for a read.
    session->getAttributeViReal64("PPS_1", TAMSA_ATTR_SELECTED_TR_OFFSET, &seconds);
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS, &nanos);
    session->getAttributeViString("PPS_1", TAMSA_ATTR_SELECTED_TR, id);
    EXPECT_EQ(seconds, -1.5);
    EXPECT_EQ(nanos, -1.5e9);
    EXPECT_EQ(id, "GPS_1");
    // The selection is asked for twice: once for the lookup, once for the value.
    service->calls.clear();
    session->getAttributeViString(nullptr, TAMSA_ATTR_SELECTED_TR_TYPE, type);
    EXPECT_EQ(type, "GPS");
    // getAttrData asks for the selection and its type to resolve the name, and getSelectedTrType
    // then asks for both again. The lookup's answer is not handed on.
    EXPECT_EQ(service->calls, (Calls{"getSelectedTrId", "getTrAttrJson GPS_1 type", "getSelectedTrId",
                                     "getTrAttrJson GPS_1 type"}));
}

TEST_F(TidexAttributes, UtcOffsetDependsOnTheDevice) {
    // The member names differ by type, as in the dictionary: "utcOffset_s" for IEEE 1588-2008 and
    // "utc offset" for GPS. PPS has an empty name, so nothing is stored for it.
    service->set(k1588, "utcOffset_s", "37");
    service->set(k1588, "utcOffsetValid", "true");
    service->set("GPS_1", "utc offset", "18");
    service->set("GPS_1", "utc offset valid", "true");
    struct {
        bool hasDevice;
        const char* item;
        int32_t failure;
        ViInt32 offset;
        ViBoolean valid;
        // One call is the selection query of the first lookup. A second is the type query for the
        // given item, and a third reads the member. PPS_1 with a device stops at two because its
        // member name is empty, and an item ruled out beforehand, such as GPS_1 without a device,
        // stops at one.
        size_t calls; // of each read
    } const cases[] = {
        // Without a device only IEEE 1588-2008 instances, found by their name.
        {false, k1588, 0, 37, 1, 3},
        {false, "GPS_1", 0, 0, 0, 1},
        {false, "", 0, 0, 0, 1},
        {false, nullptr, 0, 0, 0, 1},
        // With a device every type that has a member.
        {true, "GPS_1", 0, 18, 1, 3},
        {true, k1588, 0, 37, 1, 3},
        {true, "PPS_1", 0, 0, 0, 2},
        {true, "", 0, 0, 0, 1},
        {true, nullptr, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hasDevice << " " << (c.item ? c.item : "NULL"));
        session->hasDevice = c.hasDevice;
        service->calls.clear();
        // Rows without a usable member expect 0, so the start value shows that the default is
        // really stored and not just left alone.
        ViInt32 offset = 77;
        EXPECT_EQ(failureOf([&] { session->getAttributeViInt32(c.item, TAMSA_ATTR_UTC_OFFSET, &offset); }), c.failure);
        EXPECT_EQ(offset, c.offset);
        // Counted before the validity flag is read, since the log is cleared once per row and that
        // read would add its own calls.
        EXPECT_EQ(service->calls.size(), c.calls);
        ViBoolean valid = 77;
        EXPECT_EQ(failureOf([&] { session->getAttributeViBoolean(c.item, TAMSA_ATTR_UTC_OFFSET_VALID, &valid); }),
                  c.failure);
        EXPECT_EQ(valid, c.valid);
    }
    // A null member leaves the offset as the caller passed it.
    session->hasDevice = false;
    service->set(k1588, "utcOffset_s", "null");
    // Unlike an instance without such a member, which reads 0, a member that is present but null
    // stores nothing, so 77 stays.
    ViInt32 offset = 77;
    session->getAttributeViInt32(k1588, TAMSA_ATTR_UTC_OFFSET, &offset);
    EXPECT_EQ(offset, 77);
}

TEST_F(TidexAttributes, UtcOffsetWritesNeedADeviceAndAMember) {
    // Both conditions have to hold. PPS_1 has a device but an empty member name, and k1588 without
    // a device is readable in the test above yet not writable here.
    struct {
        bool hasDevice;
        const char* item;
        bool written;
    } const cases[] = {
        {false, k1588, false}, {false, "GPS_1", false}, {false, nullptr, false},
        {true, "GPS_1", true}, {true, k1588, true},     {true, "PPS_1", false},
        {true, nullptr, false}, {true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hasDevice << " " << (c.item ? c.item : "NULL"));
        session->hasDevice = c.hasDevice;
        service->calls.clear();
        // Both attributes are tried before either is checked, so the write count below covers the
        // pair: two when allowed, none when refused.
        tidextest::Raised offset = raisedBy([&] { session->setAttributeViInt32(c.item, TAMSA_ATTR_UTC_OFFSET, 37); });
        tidextest::Raised valid =
            raisedBy([&] { session->setAttributeViBoolean(c.item, TAMSA_ATTR_UTC_OFFSET_VALID, 1); });
        if (c.written) {
            EXPECT_EQ(offset.code, 0);
            EXPECT_EQ(valid.code, 0);
            EXPECT_EQ(service->writes().size(), 2u);
        } else {
            // A refusal is reported as read-only, not as an unsupported attribute, because reading
            // the same attribute still succeeds in these cases.
            EXPECT_EQ(offset.code, tamsaerr_attrReadonly);
            EXPECT_EQ(offset.text({"tamsa_debug", "func"}), "setAttributeViInt32");
            EXPECT_EQ(valid.code, tamsaerr_attrReadonly);
            EXPECT_EQ(valid.text({"tamsa_debug", "func"}), "setAttributeViBoolean");
            EXPECT_TRUE(service->writes().empty());
        }
    }
    session->hasDevice = true;
    service->calls.clear();
    // The offset goes out as a signed number and the flag as the word "false". The member names
    // contain spaces, which appear unchanged in the log.
    session->setAttributeViInt32("GPS_1", TAMSA_ATTR_UTC_OFFSET, -1);
    session->setAttributeViBoolean("GPS_1", TAMSA_ATTR_UTC_OFFSET_VALID, 0);
    EXPECT_EQ(service->writes(), (Calls{"setTrAttr GPS_1 utc offset -1", "setTrAttr GPS_1 utc offset valid false"}));
}

TEST_F(TidexAttributes, IsSelectedLooksForTheItemInTheList) {
    service->addInstance("GPS", "GPS", false);      // known, and inside the name "GPS_1"
    service->addInstance("Hidden_1", "GPS", false); // known, but not listed
    // The two failures come from different places. Hidden_1 passes the type query but is missing
    // from the list, so the library raises its own error. Unknown_1 already fails in the type
    // query, with the service's code.
    struct {
        const char* selected;
        const char* item;
        int32_t failure;
        // 77 is the start value of the variable, so it stands for an output that a failed call
        // left alone.
        ViBoolean expected;
    } const cases[] = {
        {"GPS_1", "GPS_1", 0, 1},
        {"PPS_1", "GPS_1", 0, 0},
        {nullptr, "GPS_1", 0, 0},
        {"GPS_1", "GPS", 0, 0},
        {"Hidden_1", "Hidden_1", tamsaerr_trInstanceNotFound, 77},
        {"GPS_1", "Unknown_1", tidextest::kInstanceNotFound, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // The fake keeps its selection between rows, so a row without one has to reset it.
        if (c.selected)
            service->selected = c.selected;
        else
            service->selected.reset();
        ViBoolean value = 77;
        tidextest::Raised raised = raisedBy([&] { session->getAttributeViBoolean(c.item, TAMSA_ATTR_TR_IS_SELECTED, &value); });
        EXPECT_EQ(raised.code, c.failure);
        if (c.failure == tamsaerr_trInstanceNotFound) {
            EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "getAttributeViBoolean");
        }
        // The selected name is compared as a whole: with GPS_1 selected, the item GPS reads 0
        // although its name is the beginning of the selected one.
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(TidexAttributes, BooleanReadsAndWrites) {
    // A null flag reads as false and is stored, unlike a null integer, which leaves the variable
    // alone. The number 1 is not taken for true: it raises, and the 77 remains.
    struct {
        const char* json;
        int32_t failure;
        ViBoolean expected;
    } const reads[] = {{"true", 0, 1}, {"false", 0, 0}, {"null", 0, 0}, {"1", -52004, 77}};
    for (const auto& c : reads) {
        member("GPS_1", "isEnabled", c.json);
        ViBoolean value = 77;
        EXPECT_EQ(failureOf([&] { session->getAttributeViBoolean("GPS_1", TAMSA_ATTR_TR_ENABLED, &value); }), c.failure);
        EXPECT_EQ(value, c.expected) << c.json;
    }

    // The enable flag goes out as a number, after a check of the type.
    service->calls.clear();
    session->setAttributeViBoolean("GPS_1", TAMSA_ATTR_TR_ENABLED, 1);
    // The type is asked for twice, first by the dictionary lookup and then by the check that this
    // kind of reference can be switched.
    EXPECT_EQ(service->calls, (Calls{"getTrAttrJson GPS_1 type", "getTrAttrJson GPS_1 type",
                                     "setTrAttr GPS_1 isEnabled 1"}));
    service->calls.clear();
    // The enable flag is passed on as the number it was given, so 2 stays 2 and is not reduced to
    // 1. The other flags turn any nonzero value into "true".
    session->setAttributeViBoolean("PPS_1", TAMSA_ATTR_TR_ENABLED, 2);
    session->setAttributeViBoolean(k8021AS, TAMSA_ATTR_TR_ENABLED, 0);
    // Other flags go out as words.
    session->setAttributeViBoolean(k1588, TAMSA_ATTR_1588_LEAP59, 5);
    session->setAttributeViBoolean(k1588, TAMSA_ATTR_1588_LEAP61, 0);
    // 0x100 is nonzero but its low byte is zero. Narrowing it to eight bits before the test would
    // send "false".
    session->setAttributeViBoolean(k1588, TAMSA_ATTR_1588_LEAP61, 0x100);
    EXPECT_EQ(service->writes(), (Calls{"setTrAttr PPS_1 isEnabled 2", "setTrAttr IEEE 802.1AS-2011_1 isEnabled 0",
                                        "setTrAttr IEEE 1588-2008_1 leap59 true",
                                        "setTrAttr IEEE 1588-2008_1 leap61 false",
                                        "setTrAttr IEEE 1588-2008_1 leap61 true"}));

    // Only the service's time references can be switched.
    service->addInstance("Odd_1", "IEEE 1588-2008 XY");
    // The dictionary has isEnabled for every type, so these are refused by the later type check.
    // The second type begins like a real one, which shows that a matching start is not enough.
    for (const char* item : {"FreeRunning_1", "Odd_1"}) {
        service->calls.clear();
        tidextest::Raised raised = raisedBy([&] { session->setAttributeViBoolean(item, TAMSA_ATTR_TR_ENABLED, 1); });
        EXPECT_EQ(raised.code, tamsaerr_attrReadonly) << item;
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "setAttributeViBoolean");
        EXPECT_TRUE(service->writes().empty());
    }

    // A new position is stored at once; a failing store comes after the write.
    service->calls.clear();
    session->setAttributeViBoolean("GPS_1", TAMSA_ATTR_GPS_RECALCULATE_POSITION, 1);
    // The store has to follow the write, otherwise it would save the configuration from before the
    // change.
    EXPECT_EQ(service->calls, (Calls{"getTrAttrJson GPS_1 type", "setTrAttr GPS_1 recalculatePosition true",
                                     "persistConfig"}));
    service->failOn("persistConfig", tidextest::kInstanceNotFound);
    service->calls.clear();
    // The store is attempted for the value 0 too. When it fails the caller gets the service's
    // error, but the write before it has already been sent and is not taken back.
    EXPECT_EQ(failureOf([&] { session->setAttributeViBoolean("GPS_1", TAMSA_ATTR_GPS_RECALCULATE_POSITION, 0); }),
              tidextest::kInstanceNotFound);
    EXPECT_EQ(service->writes(), Calls{"setTrAttr GPS_1 recalculatePosition false"});
}

TEST_F(TidexAttributes, StringReadsAndWrites) {
    member(k1588, "gmIpAddress", R"("10.0.0.1")");
    std::string value = "old";
    session->getAttributeViString(k1588, TAMSA_ATTR_1588_GM_IP_ADDRESS, value);
    EXPECT_EQ(value, "10.0.0.1");
    // A null text is stored as an empty one, replacing the address read before. Integers behave
    // differently: there a null leaves the variable alone.
    member(k1588, "gmIpAddress", "null");
    session->getAttributeViString(k1588, TAMSA_ATTR_1588_GM_IP_ADDRESS, value);
    EXPECT_EQ(value, "");
    member(k1588, "gmIpAddress", "5");
    // Set again because the null read emptied it. A value of the wrong JSON type has to leave the
    // text as it was.
    value = "old";
    EXPECT_EQ(failureOf([&] { session->getAttributeViString(k1588, TAMSA_ATTR_1588_GM_IP_ADDRESS, value); }), -52004);
    EXPECT_EQ(value, "old");

    service->calls.clear();
    // The spaces around the terminal name are sent untrimmed, which is why the log below shows two
    // spaces before PFI0 and one after it.
    session->setAttributeViString("PPS_1", TAMSA_ATTR_PPS_TERMINAL, " PFI0 ");
    // A member the type does not report reaches the service with an empty name.
    session->setAttributeViString("GPS_1", TAMSA_ATTR_SELECTED_TR, "PPS_1");
    // In the second entry the member name is empty, so the two separators of the log line stand
    // next to each other.
    EXPECT_EQ(service->writes(), (Calls{"setTrAttr PPS_1 ppsTerminal  PFI0 ", "setTrAttr GPS_1  PPS_1"}));
    // A wrong accessor is caught by the dictionary.
    EXPECT_EQ(failureOf([&] { session->setAttributeViString(k1588, TAMSA_ATTR_1588_PRIORITY1, "1"); }),
              tamsaerr_invalidType);
}

// Attributes that need no item may be given NULL, which is the empty
// name wherever the item is used: looked at, or sent to the service.
TEST_F(TidexAttributes, NullItemOfAttributesWithoutOne) {
    // Needed so that the correction calls below get past the device check and reach the service
    // with the item they were given.
    session->hasDevice = true;
    // With a known instance selected the dictionary lookup succeeds, so a failure further on comes
    // from the use of the item itself.
    service->selected = "GPS_1";
    ViReal64 real = 0.0;
    std::string text;
    EXPECT_NO_THROW(session->getAttributeViReal64(nullptr, TAMSA_ATTR_SELECTED_TR_OFFSET, &real));
    EXPECT_NO_THROW(session->getAttributeViString(nullptr, TAMSA_ATTR_SELECTED_TR_TYPE, text));

    // Each of these passes the item on to the service, in contrast to the two reads above, which
    // take the selected instance instead.
    const std::function<void(const char*)> sent[] = {
        [&](const char* item) { session->getAttributeViReal64(item, TAMSA_ATTR_CORRECTION_NANOS, &real); },
        [&](const char* item) { session->setAttributeViReal64(item, TAMSA_ATTR_CORRECTION_NANOS, 1.0); },
        [&](const char* item) { session->setAttributeViReal64(item, TAMSA_ATTR_SELECTED_TR_OFFSET, 1.0); },
        [&](const char* item) { session->setAttributeViString(item, TAMSA_ATTR_SELECTED_TR, "GPS_1"); },
        [&](const char* item) { session->setAttributeViString(item, TAMSA_ATTR_SELECTED_TR_TYPE, "GPS"); },
    };
    for (const auto& call : sent) {
        service->calls.clear();
        const tidextest::Raised null = raisedBy([&] { call(nullptr); });
        // A copy, because the log is cleared before the second run and the two logs are compared
        // afterwards.
        const Calls nullCalls = service->calls;
        service->calls.clear();
        const tidextest::Raised empty = raisedBy([&] { call(""); });
        // The fake service knows no instance "".
        EXPECT_TRUE(null.raised);
        // An equal code and an equal log together show that a null item is sent as "", with the
        // same calls in the same order, and is not refused earlier by a path of its own.
        EXPECT_EQ(null.code, empty.code) << null.what;
        EXPECT_EQ(nullCalls, service->calls);
    }
}

} // namespace
