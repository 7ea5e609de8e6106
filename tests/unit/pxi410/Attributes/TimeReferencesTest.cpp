// How the 410 session chooses its time reference, read from the service's
// log: the ordered writes of every setting operation, the argument checks
// that come before any service call, the IRIG-B reservation and the PPS
// terminal's availability, IRIG-B time stamping, and the active reference.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/pxi410/Attributes/ServiceFixture.h"

namespace {

using namespace pxi410attributes;

// Builds one expected log entry as writes() returns it, with the "setTrAttr " prefix already cut
// off. A write carries the flag as 1 or 0, while the fixture stores the same member as the JSON
// words true and false, so the two spellings cannot be swapped.
std::string on(const std::string& instance) { return instance + " isEnabled 1"; }
std::string off(const std::string& instance) { return instance + " isEnabled 0"; }
// In the sequences below, -1 goes to the instance chosen as reference and -2 sets an instance
// aside without disabling it. For example, prio(kGps, -2) gives "GPS_1 priority -2".
std::string prio(const std::string& instance, int priority)
{
    return instance + " priority " + std::to_string(priority);
}

using TimeReferenceTest = ServiceTest;

// One operation and the exact writes it must produce. irigTimestamping is copied straight into the
// session's flag before the action, so a case can start in the stamping state without first
// running enableIRIGTimestamping() and logging its writes.
struct StepCase {
    const char* name;
    bool irigTimestamping;
    std::function<void(tamsa::Pxi410Session&)> action;
    std::vector<std::string> writes;
};

// The order matters as much as the content: in the sequences that choose a reference, priority -1
// is written last, after the other instances have been disabled or set aside.
TEST_F(TimeReferenceTest, EachOperationWritesItsStepsInOrder)
{
    // With the flag clear, choosing another reference disables IRIG-B; with it set, IRIG-B gets -2
    // and stays enabled so that stamping goes on. Choosing 1588 or 802.1AS disables the other one,
    // whereas GPS, IRIG-B, PPS and free running leave both enabled at -2. In the first PPS case
    // the seconds wrap: 3000000000 - 4294967296 = -1294967296.
    const std::vector<StepCase> cases = {
        {"free running", false, [](auto& s) { s.setTimeReferenceFreeRunning(); },
         {prio(k1588, -2), prio(k8021AS, -2), prio(kGps, -2), off(kIrigB), off(kPps)}},
        {"free running while IRIG-B stamps", true, [](auto& s) { s.setTimeReferenceFreeRunning(); },
         {prio(k1588, -2), prio(k8021AS, -2), prio(kGps, -2), prio(kIrigB, -2), off(kPps)}},
        {"1588", false, [](auto& s) { s.setTimeReference1588OrdinaryClock(); },
         {off(k8021AS), off(kIrigB), off(kPps), prio(kGps, -2), on(k1588), prio(k1588, -1)}},
        {"1588 while IRIG-B stamps", true, [](auto& s) { s.setTimeReference1588OrdinaryClock(); },
         {off(k8021AS), prio(kIrigB, -2), off(kPps), prio(kGps, -2), on(k1588), prio(k1588, -1)}},
        {"802.1AS", false, [](auto& s) { s.setTimeReference8021AS(); },
         {off(k1588), off(kIrigB), off(kPps), prio(kGps, -2), on(k8021AS), prio(k8021AS, -1)}},
        {"GPS", false, [](auto& s) { s.setTimeReferenceGPS(); },
         {prio(k1588, -2), prio(k8021AS, -2), off(kIrigB), off(kPps), on(kGps), prio(kGps, -1)}},
        {"start 1588", false, [](auto& s) { s.start1588(); }, {off(k8021AS), on(k1588)}},
        {"start 802.1AS", false, [](auto& s) { s.start8021AS(); }, {off(k1588), on(k8021AS)}},
        {"stop 1588", false, [](auto& s) { s.stop1588(); }, {off(k1588)}},
        {"stop 802.1AS", false, [](auto& s) { s.stop8021AS(); }, {off(k8021AS)}},
        {"IRIG-B on the full name of pfi0", false, [](auto& s) { s.setTimeReferenceIRIG(1, "/Dev1/pfi0"); },
         {off(kIrigB), kIrigB + " irigMode AM", prio(kIrigB, -2), on(kIrigB), prio(k1588, -2), prio(k8021AS, -2),
          prio(kGps, -2), prio(kPps, -2), prio(kIrigB, -1)}},
        {"IRIG-B DC while IRIG-B stamps", true, [](auto& s) { s.setTimeReferenceIRIG(0, "PFI0"); },
         {off(kIrigB), kIrigB + " irigMode DC", prio(kIrigB, -2), on(kIrigB), prio(k1588, -2), prio(k8021AS, -2),
          prio(kGps, -2), prio(kPps, -2), prio(kIrigB, -1)}},
        // Seconds above 2^31 - 1 go out as their signed 32-bit value.
        {"PPS on PFI1", false, [](auto& s) { s.setTimeReferencePPS("PFI1", VI_TRUE, 3000000000u, 999999999u, 65535); },
         {off(kPps), kPps + " ppsTerminal /dev/tsync0.pfi1", kPps + " useManualTime true",
          kPps + " initialTimeSeconds -1294967296", kPps + " initialTimeNanoseconds 999999999",
          kPps + " initialTimeFractionalNanoseconds 65535", prio(kPps, -2), on(kPps), prio(k1588, -2),
          prio(k8021AS, -2), prio(kGps, -2), off(kIrigB), prio(kPps, -1)}},
        {"PPS on PXI_Trig3 while IRIG-B stamps", true,
         [](auto& s) { s.setTimeReferencePPS("PXI_Trig3", VI_FALSE, 10, 20, 0); },
         {off(kPps), kPps + " ppsTerminal /dev/tsync0.trig3", kPps + " useManualTime false",
          kPps + " initialTimeSeconds 10", kPps + " initialTimeNanoseconds 20",
          kPps + " initialTimeFractionalNanoseconds 0", prio(kPps, -2), on(kPps), prio(k1588, -2), prio(k8021AS, -2),
          prio(kGps, -2), prio(kIrigB, -2), prio(kPps, -1)}},
        // Only the terminal part is checked: another board's PFI1 names
        // this board's pfi1 file.
        {"PPS on /Dev2/PFI1", false, [](auto& s) { s.setTimeReferencePPS("/Dev2/PFI1", VI_FALSE, 0, 0, 0); },
         {off(kPps), kPps + " ppsTerminal /dev/tsync0.pfi1", kPps + " useManualTime false",
          kPps + " initialTimeSeconds 0", kPps + " initialTimeNanoseconds 0",
          kPps + " initialTimeFractionalNanoseconds 0", prio(kPps, -2), on(kPps), prio(k1588, -2), prio(k8021AS, -2),
          prio(kGps, -2), off(kIrigB), prio(kPps, -1)}},
        {"PPS on a star line of the 410", false,
         [](auto& s) { s.setTimeReferencePPS("pxi_star3", VI_FALSE, 0, 0, 0); },
         {off(kPps), kPps + " ppsTerminal /dev/tsync0.star3", kPps + " useManualTime false",
          kPps + " initialTimeSeconds 0", kPps + " initialTimeNanoseconds 0",
          kPps + " initialTimeFractionalNanoseconds 0", prio(kPps, -2), on(kPps), prio(k1588, -2), prio(k8021AS, -2),
          prio(kGps, -2), off(kIrigB), prio(kPps, -1)}},
        {"IRIG-B time stamping", false, [](auto& s) { s.enableIRIGTimestamping(1, "PFI0"); },
         {kIrigB + " irigMode AM", prio(kIrigB, -2), on(kIrigB)}},
        {"end of IRIG-B time stamping", true, [](auto& s) { s.disableIRIGTimestamping("pfi0"); }, {off(kIrigB)}},
    };
    // The cases share one session and one service, so each must set the flag it depends on and
    // clear the log before acting.
    open();
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        session->irigTimestampingEnabled = c.irigTimestamping;
        forget();
        c.action(*session);
        // Comparing whole vectors also catches an extra, missing or swapped write.
        EXPECT_EQ(writes(), c.writes);
    }
}

TEST_F(TimeReferenceTest, TheIrigFlagFollowsTimeStamping)
{
    // open() reports a reservation status of 0, which lets the first enable succeed.
    open();
    session->enableIRIGTimestamping(0, "PFI0");
    EXPECT_TRUE(session->irigTimestampingEnabled);
    // The full name must match the terminal that was enabled as plain "PFI0"; otherwise the flag
    // would stay set.
    session->disableIRIGTimestamping("/Dev1/PFI0");
    EXPECT_FALSE(session->irigTimestampingEnabled);
    // While time stamping runs, choosing IRIG-B trusts the reservation it
    // checked then and reads none.
    session->irigTimestampingEnabled = true;
    // A status that makes setTimeReferenceIRIG() throw when the flag is clear. Here the call must
    // finish, so reading the status would show up both as an exception and in the log.
    service.set(kIrigB, "meroReservationStatus", "-89137");
    forget();
    session->setTimeReferenceIRIG(0, "PFI0");
    // Searches the full log, reads included, because writes() would leave out the read this test
    // rules out.
    for (const std::string& call : service.calls) {
        EXPECT_EQ(call.find("meroReservationStatus"), std::string::npos) << call;
    }
}

// A null func selects the unknown-terminal check, so a case fills exactly one of func and
// terminal. deviceId picks the board model the session opens on, since the star lines are accepted
// on one and refused on the other.
struct ArgumentCase {
    const char* name;
    uint32_t deviceId;
    std::function<void(tamsa::Pxi410Session&)> action;
    uint32_t code;
    const char* func;      // the detail's "func", or
    const char* terminal;  // its "terminal" with "msg" "unknown terminal"
};

TEST_F(TimeReferenceTest, ArgumentFailuresComeBeforeAnyServiceCall)
{
    // Types 0 and 1 are the valid ones, so -1 and 2 sit just outside the range. PFI00 shows that
    // the terminal is not reduced to its number. IRIG-B refuses PFI0 of another board, although
    // PPS accepts /Dev2/PFI1. An unknown PPS terminal is reported by its full name: PFI3 becomes
    // /Dev1/PFI3.
    const std::vector<ArgumentCase> cases = {
        {"IRIG type 2", 0x5B51, [](auto& s) { s.setTimeReferenceIRIG(2, "PFI0"); }, kInvParameter, "getIrigType",
         nullptr},
        {"IRIG type -1", 0x5B51, [](auto& s) { s.setTimeReferenceIRIG(-1, "PFI0"); }, kInvParameter, "getIrigType",
         nullptr},
        {"IRIG-B time stamping of type 2", 0x5B51, [](auto& s) { s.enableIRIGTimestamping(2, "PFI0"); },
         kInvParameter, "getIrigType", nullptr},
        {"IRIG-B on PFI1", 0x5B51, [](auto& s) { s.setTimeReferenceIRIG(0, "PFI1"); }, kTerminalInvalid,
         "setTimeReferenceIRIG", nullptr},
        {"IRIG-B on another board's PFI0", 0x5B51, [](auto& s) { s.setTimeReferenceIRIG(0, "/Dev2/PFI0"); },
         kTerminalInvalid, "setTimeReferenceIRIG", nullptr},
        {"IRIG-B on PFI00", 0x5B51, [](auto& s) { s.setTimeReferenceIRIG(0, "PFI00"); }, kTerminalInvalid,
         "setTimeReferenceIRIG", nullptr},
        {"PPS on PFI3", 0x5B51, [](auto& s) { s.setTimeReferencePPS("PFI3", VI_FALSE, 0, 0, 0); }, kTerminalInvalid,
         nullptr, "/Dev1/PFI3"},
        {"PPS on a star line of the 410H", 0x5B52,
         [](auto& s) { s.setTimeReferencePPS("PXI_Star3", VI_FALSE, 0, 0, 0); }, kTerminalInvalid, nullptr,
         "/Dev1/PXI_Star3"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.deviceId = c.deviceId;
        // The old session goes first because it may call the service until it is destroyed.
        // Assigning a new FakeService keeps the member's address, which is what forwardTo() hands
        // to the mock.
        session.reset();
        service = tidextest::FakeService();
        open(options);
        // Drops whatever opening the session logged, so the check for an empty log at the end
        // covers the action alone.
        forget();
        const Failure failure = catchFailure([&] { c.action(*session); });
        if (c.func != nullptr) {
            expectFixedFailure(failure, c.code, c.func);
        } else {
            // A failed ASSERT here leaves the test and skips the remaining cases, while one inside
            // expectFixedFailure() returns from that helper only.
            ASSERT_TRUE(failure.raised);
            EXPECT_EQ(static_cast<uint32_t>(failure.code), c.code);
            EXPECT_EQ(failure.names("tamsa_debug"), (std::vector<std::string>{"msg", "terminal"}));
            EXPECT_EQ(failure.text("tamsa_debug.msg"), "unknown terminal");
            EXPECT_EQ(failure.text("tamsa_debug.terminal"), c.terminal);
        }
        // Looks at calls rather than writes(), so even a read before the argument check fails the
        // case.
        EXPECT_TRUE(service.calls.empty());
    }
}

// The reservation is read after IRIG-B has been enabled, so a failure has to be undone by
// disabling it again. The other references are changed only after that check and therefore keep
// their settings.
TEST_F(TimeReferenceTest, AFailedIrigReservationLeavesIrigBDisabled)
{
    open();
    service.set(kIrigB, "meroReservationStatus", "-89137");
    const Failure failure = catchFailure([&] { session->setTimeReferenceIRIG(0, "PFI0"); });
    ASSERT_TRUE(failure.raised);
    // The exception still carries the service's own status; the translation to a driver code
    // happens in the API frame, as the last check of this test shows.
    EXPECT_EQ(failure.code, -89137);
    EXPECT_EQ(failure.text("error_constant"), "meroReservationStatus.code");
    EXPECT_EQ(failure.text("tamsa_debug.func"), "setTimeReferenceIRIG");
    // Taken before the second attempt below adds its writes. The log was not cleared after open(),
    // so opening the session must not write anything either.
    EXPECT_EQ(writes(),
              (std::vector<std::string>{off(kIrigB), kIrigB + " irigMode DC", prio(kIrigB, -2), on(kIrigB), off(kIrigB)}));
    // The route library's code reaches the caller as the terminal in use.
    EXPECT_EQ(static_cast<uint32_t>(reported([&] { session->setTimeReferenceIRIG(0, "PFI0"); })), kDestTerminalInUse);
}

// Only a negative status counts as a failed reservation: 12 passes, where -89137 in the test above
// does not.
TEST_F(TimeReferenceTest, AReservationStatusThatIsNoErrorPasses)
{
    // null: the service reports no reservation; a warning is no error.
    for (const char* status : {"null", "12"}) {
        SCOPED_TRACE(status);
        session.reset();
        service = tidextest::FakeService();
        open();
        service.set(kIrigB, "meroReservationStatus", status);
        session->setTimeReferenceIRIG(1, "PFI0");
        // Guards the call to back(), which is undefined on an empty vector.
        ASSERT_FALSE(writes().empty());
        // Priority -1 is the last step of choosing IRIG-B, so finding it at the end shows that the
        // operation ran through.
        EXPECT_EQ(writes().back(), prio(kIrigB, -1));
    }
}

// Enabled at priority -1 makes IRIG-B the active reference, and both the enable and the disable of
// time stamping take a different path in that state.
TEST_F(TimeReferenceTest, IrigTimeStampingWhileIrigBIsTheReference)
{
    open();
    instance(kIrigB, true, "-1");
    forget();
    // On PFI0 only the flag is set: the reference stamps there already.
    session->enableIRIGTimestamping(0, "PFI0");
    EXPECT_TRUE(session->irigTimestampingEnabled);
    EXPECT_TRUE(writes().empty());

    // Cleared by hand so that the check after the refused call can tell whether that call set it.
    session->irigTimestampingEnabled = false;
    expectFixedFailure(catchFailure([&] { session->enableIRIGTimestamping(0, "PFI1"); }), kRsrcReserved,
                       "enableIRIGTimestamping");
    EXPECT_FALSE(session->irigTimestampingEnabled);

    // Ending time stamping leaves the running reference alone.
    session->irigTimestampingEnabled = true;
    session->disableIRIGTimestamping("PFI0");
    EXPECT_FALSE(session->irigTimestampingEnabled);
    // The log has not been cleared since the test began its calls, so this covers the refused
    // enable on PFI1 as well as the disable.
    EXPECT_TRUE(writes().empty());
}

// With GPS active, a wrong terminal is an invalid parameter; the same call gives kRsrcReserved
// while IRIG-B is the reference.
TEST_F(TimeReferenceTest, IrigTimeStampingWhileIrigBIsNotTheReference)
{
    open();
    instance(kGps, true, "-1");
    forget();
    expectFixedFailure(catchFailure([&] { session->enableIRIGTimestamping(0, "PFI1"); }), kInvParameter,
                       "enableIRIGTimestamping");
    EXPECT_TRUE(writes().empty());

    // A terminal another route holds: IRIG-B is turned off again.
    service.set(kIrigB, "meroReservationStatus", "-89137");
    // Unlike setTimeReferenceIRIG(), which throws the service's status, this operation itself
    // throws the driver's terminal-in-use code.
    expectFixedFailure(catchFailure([&] { session->enableIRIGTimestamping(1, "PFI0"); }), kDestTerminalInUse,
                       "enableIRIGTimestamping");
    // The sequence does not start by disabling IRIG-B, as choosing it as reference does, and it
    // stops at -2, a priority that keeps an enabled instance from becoming the active reference.
    EXPECT_EQ(writes(), (std::vector<std::string>{kIrigB + " irigMode AM", prio(kIrigB, -2), on(kIrigB), off(kIrigB)}));
    // The flag is set only on success; otherwise later operations would keep IRIG-B enabled for
    // stamping that is not running.
    EXPECT_FALSE(session->irigTimestampingEnabled);

    // No reservation reported counts as none failed.
    service.set(kIrigB, "meroReservationStatus", "null");
    session->enableIRIGTimestamping(1, "PFI0");
    EXPECT_TRUE(session->irigTimestampingEnabled);
}

TEST_F(TimeReferenceTest, OnlyTheExactTypeNameIsTheIrigBReference)
{
    open();
    instance(kIrigB, true, "-1");
    // Members are stored as JSON, so a string needs its own quotes inside the C++ literal. The
    // value differs from "IRIG-B" in case alone.
    service.set(kIrigB, "type", "\"irig-b\"");
    // Not the IRIG-B reference, so PFI1 is a wrong argument, not a
    // terminal in use.
    expectFixedFailure(catchFailure([&] { session->enableIRIGTimestamping(0, "PFI1"); }), kInvParameter,
                       "enableIRIGTimestamping");
}

// A terminal that does not match is ignored without an exception, in contrast to the enable, which
// throws on one.
TEST_F(TimeReferenceTest, EndingIrigTimeStampingOnAnotherTerminalChangesNothing)
{
    open();
    session->irigTimestampingEnabled = true;
    for (const char* terminal : {"PFI2", "/Dev2/PFI0", "PFI00"}) {
        SCOPED_TRACE(terminal);
        session->disableIRIGTimestamping(terminal);
        EXPECT_TRUE(session->irigTimestampingEnabled);
        // There is no forget() after open(), so the log must be empty from the start and the
        // mismatch must be found without reading anything from the service.
        EXPECT_TRUE(service.calls.empty());
    }
}

// Availability is read once PPS has been configured and enabled at -2, so the failure path ends
// with a second disable and leaves the settings it wrote in place.
TEST_F(TimeReferenceTest, AnUnavailablePpsTerminalLeavesPpsDisabledAndTheOthersAlone)
{
    open();
    service.set(kPps, "terminalAvailable", "false");
    expectFixedFailure(catchFailure([&] { session->setTimeReferencePPS("PFI2", VI_TRUE, 5, 6, 7); }),
                       kRsrcUnavailable, "setTimeReferencePPS");
    // No entry names another instance: they are set aside or disabled only after the terminal has
    // proved available.
    EXPECT_EQ(writes(), (std::vector<std::string>{off(kPps), kPps + " ppsTerminal /dev/tsync0.pfi2",
                                                  kPps + " useManualTime true", kPps + " initialTimeSeconds 5",
                                                  kPps + " initialTimeNanoseconds 6",
                                                  kPps + " initialTimeFractionalNanoseconds 7", prio(kPps, -2),
                                                  on(kPps), off(kPps)}));

    // No report of the terminal counts as available.
    service.set(kPps, "terminalAvailable", "null");
    forget();
    session->setTimeReferencePPS("PFI2", VI_TRUE, 5, 6, 7);
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes().back(), prio(kPps, -1));
}

TEST_F(TimeReferenceTest, AFailedWriteEndsTheOperationAndReleasesTheLocks)
{
    open();
    // The failure is keyed by the full text of the call, so the first two priority writes succeed
    // and the third fails.
    service.failOn("setTrAttr GPS_1 priority -2", kServiceInstanceNotFound);
    EXPECT_EQ(static_cast<uint32_t>(reported([&] { session->setTimeReferenceFreeRunning(); })), kTrInstanceNotFound);
    // The refused write is itself logged, and the disabling of IRIG-B and PPS that would follow is
    // not attempted. The two earlier writes are not rolled back.
    EXPECT_EQ(writes(), (std::vector<std::string>{prio(k1588, -2), prio(k8021AS, -2), prio(kGps, -2)}));
    // A missing availability member is the service's failure too.
    service.failures.clear();
    // Erasing the member differs from setting it to null: null counts as available, while an
    // absent member is an error.
    service.members[kPps].erase("terminalAvailable");
    EXPECT_EQ(static_cast<uint32_t>(reported([&] { session->setTimeReferencePPS("PFI1", VI_FALSE, 0, 0, 0); })),
              kTrAttrNotFound);
    // Both locks were released: the next operation runs.
    forget();
    session->stop1588();
    // Exactly one entry, so nothing from the failed operations is resumed.
    EXPECT_EQ(writes(), std::vector<std::string>{off(k1588)});
}

// Instances that a case does not list keep the state open() gives them, disabled at priority 0. An
// empty active means that no reference is expected.
struct ActiveCase {
    const char* name;
    std::vector<std::string> order;
    // Instance, its "isEnabled" and its "priority" as JSON values.
    std::vector<std::vector<std::string>> instances;
    std::string active;
};

TEST_F(TimeReferenceTest, TheActiveReferenceIsTheFirstEnabledOneNotSetAside)
{
    const std::vector<std::string> defaultOrder = {k1588, k8021AS, kIrigB, kGps, kPps};
    // In the first case the walk passes 1588 because of -2, then 802.1AS and IRIG-B because they
    // are disabled, and stops at GPS with 0. Priorities are not ranked: GPS at 7 comes before 1588
    // at 5 because the service lists it first.
    const std::vector<ActiveCase> cases = {
        {"1588 set aside, GPS later at 0", defaultOrder, {{k1588, "true", "-2"}, {kGps, "true", "0"}}, kGps},
        {"every instance disabled", defaultOrder, {}, ""},
        {"disabled at -1", defaultOrder, {{k8021AS, "false", "-1"}}, ""},
        {"the service's order decides", {kGps, kPps, k1588, k8021AS, kIrigB},
         {{k1588, "true", "5"}, {kGps, "true", "7"}}, kGps},
        // A priority the service reports as null is no active instance.
        {"null priority", defaultOrder, {{k1588, "true", "null"}, {kPps, "true", "3"}}, kPps},
        {"null priority alone", defaultOrder, {{k1588, "true", "null"}}, ""},
        {"null enabled flag", defaultOrder, {{kIrigB, "null", "-1"}}, ""},
    };
    for (const ActiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        service = tidextest::FakeService();
        open({}, c.order);
        for (const std::vector<std::string>& member : c.instances) {
            service.set(member[0], "isEnabled", member[1]);
            // Set after the session is open, so the answer has to come from the service at the
            // time of the call and not from values kept at opening.
            service.set(member[0], "priority", member[2]);
        }
        EXPECT_EQ(session->getActiveTimeReference(), c.active);
    }
}

}  // namespace
