// Starting, stopping and preferring the time protocols: the exact writes,
// in order, that each operation sends to a service that logs every call.
#include <gtest/gtest.h>

#include <functional>

#include <tamsa.h>

#include "tidex/TidexApiAttrDict.h"
#include "tidex/TidexSession.h"
#include "unit/tidex/FakeService.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tamsa::TidexSession;
using tidextest::raisedBy;
using Calls = std::vector<std::string>;
using Operation = void (TidexSession::*)();

// Each test gets a new session on its own fake service. Tests set up instances and replies through
// the fake, run an operation on the session and then compare the fake's call log.
class TidexSelection : public ::testing::Test {
protected:
    // The raw pointer is taken before the move, because owned is null afterwards.
    TidexSelection() {
        auto owned = std::make_unique<tidextest::FakeService>();
        service = owned.get();
        session = std::make_unique<TidexSession>(std::move(owned));
    }

    // Clearing the log first limits the result to this one operation. Instances and replies stay,
    // so several operations can run in a row on the same service.
    Calls writesOf(Operation operation) {
        service->calls.clear();
        (session.get()->*operation)();
        return service->writes();
    }

    // Not owned here: the fake was handed over to the session, so this pointer is good only while
    // the session lives.
    tidextest::FakeService* service;
    std::unique_ptr<TidexSession> session;
};

// Competing sources are dealt with before the chosen protocol is enabled, and its priority -1
// comes last. The other protocol is disabled, while GPS has no enable write and gets priority -2
// instead. The start and stop operations write no priorities at all, so GPS does not appear in
// their rows.
TEST_F(TidexSelection, WritesOnAServiceWithBothProtocolsAndGps) {
    service->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
    service->addInstance("IEEE 802.1AS-2011_1", "IEEE 802.1AS-2011");
    service->addInstance("GPS_1", "GPS");
    struct {
        const char* name;
        // A pointer to member function, so that one loop can run every operation on the fixture's
        // session.
        Operation operation;
        Calls writes;
    } const cases[] = {
        {"setTimeReference1588OrdinaryClock", &TidexSession::setTimeReference1588OrdinaryClock,
         {"setTrAttr IEEE 802.1AS-2011_1 isEnabled 0", "setTrAttr GPS_1 priority -2",
          "setTrAttr IEEE 1588-2008_1 isEnabled 1", "setTrAttr IEEE 1588-2008_1 priority -1"}},
        {"setTimeReference8021AS", &TidexSession::setTimeReference8021AS,
         {"setTrAttr IEEE 1588-2008_1 isEnabled 0", "setTrAttr GPS_1 priority -2",
          "setTrAttr IEEE 802.1AS-2011_1 isEnabled 1", "setTrAttr IEEE 802.1AS-2011_1 priority -1"}},
        {"start1588", &TidexSession::start1588,
         {"setTrAttr IEEE 802.1AS-2011_1 isEnabled 0", "setTrAttr IEEE 1588-2008_1 isEnabled 1"}},
        {"start8021AS", &TidexSession::start8021AS,
         {"setTrAttr IEEE 1588-2008_1 isEnabled 0", "setTrAttr IEEE 802.1AS-2011_1 isEnabled 1"}},
        {"stop1588", &TidexSession::stop1588, {"setTrAttr IEEE 1588-2008_1 isEnabled 0"}},
        {"stop8021AS", &TidexSession::stop8021AS, {"setTrAttr IEEE 802.1AS-2011_1 isEnabled 0"}},
        {"setTimeReferenceFreeRunning", &TidexSession::setTimeReferenceFreeRunning,
         {"setTrAttr IEEE 1588-2008_1 priority -2", "setTrAttr IEEE 802.1AS-2011_1 priority -2",
          "setTrAttr GPS_1 priority -2"}},
    };
    // The rows share one service and run in order. stop1588 follows start8021AS, which has just
    // sent the same isEnabled 0, and the write is still expected: a repeated value is not skipped.
    for (const auto& c : cases)
        EXPECT_EQ(writesOf(c.operation), c.writes) << c.name;
}

// The operation makes two passes over the instances, first disabling the other protocol, then
// enabling its own. That gives 2 x 2 type queries for the passes and 2 for each of the two writes,
// eight in all. The full log is compared, so a saved or added query fails this test too.
TEST_F(TidexSelection, EveryEnableWriteAsksForTheTypeAgain) {
    service->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
    service->addInstance("IEEE 802.1AS-2011_1", "IEEE 802.1AS-2011");
    service->calls.clear();
    session->start1588();
    // The listing once; per instance the operation's type query, then for
    // each write the one of the lookup and the one of the enable check.
    EXPECT_EQ(service->calls, (Calls{
                                  "getTdmAttrJson allTimeReferences",
                                  "getTrAttrJson IEEE 1588-2008_1 type",
                                  "getTrAttrJson IEEE 802.1AS-2011_1 type",
                                  "getTrAttrJson IEEE 802.1AS-2011_1 type",
                                  "getTrAttrJson IEEE 802.1AS-2011_1 type",
                                  "setTrAttr IEEE 802.1AS-2011_1 isEnabled 0",
                                  "getTrAttrJson IEEE 1588-2008_1 type",
                                  "getTrAttrJson IEEE 1588-2008_1 type",
                                  "getTrAttrJson IEEE 1588-2008_1 type",
                                  "setTrAttr IEEE 1588-2008_1 isEnabled 1",
                                  "getTrAttrJson IEEE 802.1AS-2011_1 type",
                              }));
}

// The type texts with a suffix, "BC" and "TAB", are treated like the plain protocol names,
// whatever the instance is called.
TEST_F(TidexSelection, BoundaryClocksAndBridgesCountAsTheirProtocol) {
    service->addInstance("BC_1", "IEEE 1588-2008 BC");
    service->addInstance("TAB_1", "IEEE 802.1AS-2011 TAB");
    service->addInstance("PPS_1", "PPS");
    service->addInstance("FreeRunning_1", "Free Running");
    service->addInstance("IRIG-B_1", "IRIG-B");
    // TAB_1 is listed second but written last, since the enable and the priority wait until the
    // other four instances are done. BC_1 only loses its enable flag and gets no priority write.
    EXPECT_EQ(writesOf(&TidexSession::setTimeReference8021AS),
              (Calls{"setTrAttr BC_1 isEnabled 0", "setTrAttr PPS_1 priority -2", "setTrAttr FreeRunning_1 priority -2",
                     "setTrAttr IRIG-B_1 priority -2", "setTrAttr TAB_1 isEnabled 1", "setTrAttr TAB_1 priority -1"}));
    // TAB_1 belongs to the other protocol and is left alone by a stop.
    EXPECT_EQ(writesOf(&TidexSession::stop1588), Calls{"setTrAttr BC_1 isEnabled 0"});
    EXPECT_EQ(writesOf(&TidexSession::start8021AS),
              (Calls{"setTrAttr BC_1 isEnabled 0", "setTrAttr TAB_1 isEnabled 1"}));
    // The free-running clock changes no enable flag, and is set aside too.
    EXPECT_EQ(writesOf(&TidexSession::setTimeReferenceFreeRunning),
              (Calls{"setTrAttr BC_1 priority -2", "setTrAttr TAB_1 priority -2", "setTrAttr PPS_1 priority -2",
                     "setTrAttr FreeRunning_1 priority -2", "setTrAttr IRIG-B_1 priority -2"}));
}

// Finding that no instance matches still takes the type of each one, so the queries are expected
// even though no write follows.
TEST_F(TidexSelection, NothingToDoAsksButWritesNothing) {
    service->addInstance("GPS_1", "GPS");
    service->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
    service->calls.clear();
    session->stop8021AS();
    EXPECT_EQ(service->calls, (Calls{"getTdmAttrJson allTimeReferences", "getTrAttrJson GPS_1 type",
                                     "getTrAttrJson IEEE 1588-2008_1 type"}));
    // An empty service: the listing only.
    service->names.clear();
    // The names were emptied behind the session's back. Each of the two operations below must
    // fetch the listing again; working from remembered names would show up as type queries in the
    // log.
    service->calls.clear();
    session->setTimeReference1588OrdinaryClock();
    session->setTimeReferenceFreeRunning();
    EXPECT_EQ(service->calls, (Calls{"getTdmAttrJson allTimeReferences", "getTdmAttrJson allTimeReferences"}));
}

// There is no rollback: what was written before the error stays written, and later instances are
// not reached.
TEST_F(TidexSelection, AFailureStopsAtOnceAndKeepsEarlierWrites) {
    service->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
    service->addInstance("IEEE 1588-2008_2", "IEEE 1588-2008");
    service->addInstance("IEEE 1588-2008_3", "IEEE 1588-2008");
    // The failure is tied to the exact text of the call, so instances 1 and 3 still answer
    // normally.
    service->failOn("getTrAttrJson IEEE 1588-2008_2 type", tidextest::kInstanceNotFound);
    service->calls.clear();
    EXPECT_EQ(raisedBy([&] { session->stop1588(); }).code, tidextest::kInstanceNotFound);
    EXPECT_EQ(service->writes(), Calls{"setTrAttr IEEE 1588-2008_1 isEnabled 0"});
    // The failing query is the last call, which shows that instance 3 was not even asked for its
    // type.
    EXPECT_EQ(service->calls.back(), "getTrAttrJson IEEE 1588-2008_2 type");

    // An instance without a type member stops the operation as well.
    service->failures.clear();
    // With the injected failure removed, the error has to come from the reply itself: valid JSON,
    // but no "type" in it.
    service->reply("IEEE 1588-2008_2", "type", "{}");
    EXPECT_EQ(raisedBy([&] { session->start1588(); }).code, tamsaerr_trAttrNotFound);

    // A type that only starts like a protocol cannot be switched.
    service->reply("IEEE 1588-2008_2", "type", R"({"type":"IEEE 1588-2008 XY"})");
    // The log still holds the write of the stop above, which would otherwise be counted below.
    service->calls.clear();
    // "IEEE 1588-2008 XY" passes the operation's prefix match and is picked for enabling, but the
    // enable check then refuses it as read-only. Instance 1 has been enabled by that time.
    EXPECT_EQ(raisedBy([&] { session->start1588(); }).code, tamsaerr_attrReadonly);
    EXPECT_EQ(service->writes(), Calls{"setTrAttr IEEE 1588-2008_1 isEnabled 1"});
}

// The writes go through the session's own setters, so a derived session's
// overrides see them.
TEST(TidexSelectionDerived, WritesGoThroughTheVirtualSetters) {
    // The overrides record the call and do not forward it to the base class, so nothing they
    // receive goes on to the service.
    class Recording : public TidexSession {
    public:
        using TidexSession::TidexSession;
        // The entry is item, attribute number and value. The std::string around item is needed
        // because a C string cannot be joined with + to a literal.
        void setAttributeViBoolean(ViConstString item, ViAttr attribute, ViBoolean value) override {
            seen.push_back(std::string(item) + " " + std::to_string(attribute) + " " + std::to_string(value));
        }
        void setAttributeViInt32(ViConstString item, ViAttr attribute, ViInt32 value) override {
            seen.push_back(std::string(item) + " " + std::to_string(attribute) + " " + std::to_string(value));
        }
        Calls seen;
    };
    auto owned = std::make_unique<tidextest::FakeService>();
    owned->addInstance("IEEE 1588-2008_1", "IEEE 1588-2008");
    owned->addInstance("FreeRunning_1", "Free Running");
    // Instances and the raw pointer are both set up before the move empties owned.
    tidextest::FakeService* service = owned.get();
    Recording session(std::move(owned));
    session.setTimeReference1588OrdinaryClock();
    // FreeRunning_1 was added second but comes first here, as other sources are set aside before
    // the protocol is enabled and preferred.
    EXPECT_EQ(session.seen, (Calls{"FreeRunning_1 1150853 -2", "IEEE 1588-2008_1 1150812 1",
                                   "IEEE 1588-2008_1 1150853 -1"}));
    // An empty write list shows that no write went around the overrides.
    EXPECT_TRUE(service->writes().empty());
}

} // namespace
