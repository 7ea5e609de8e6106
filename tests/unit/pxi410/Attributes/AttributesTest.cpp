// The attributes of the 410 session: what the board, the device entry and
// the session answer, the read-only ids, the per-terminal time-stamp
// buffer sizes, the fallbacks while the service has no value, the ids
// bound to the active time reference, and whether a time reference is
// present, all read from the service's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxi410/Pxi410Attributes.h"
#include "tidex/TidexApiAttrDict.h"
#include "unit/pxi410/Attributes/ServiceFixture.h"

namespace {

using namespace pxi410attributes;
using namespace tamsa::pxi410;
using tamsa::Pxi410Session;
using ::testing::_;
using ::testing::ByMove;
using ::testing::Return;
using ::testing::SetArgReferee;

using AttributeTest = ServiceTest;

// The start value lets a test tell an output that was written from one that was left alone.
ViInt32 getInt32(Pxi410Session& session, const char* item, ViAttr attribute, ViInt32 start = 0)
{
    ViInt32 value = start;
    session.getAttributeViInt32(item, attribute, &value);
    return value;
}

std::string getString(Pxi410Session& session, const char* item, ViAttr attribute)
{
    std::string value = "unchanged";
    session.getAttributeViString(item, attribute, value);
    return value;
}

ViBoolean getBoolean(Pxi410Session& session, const char* item, ViAttr attribute)
{
    // 7 is neither VI_TRUE nor VI_FALSE, so an output that was never written shows up in the
    // comparison.
    ViBoolean value = 7;
    session.getAttributeViBoolean(item, attribute, &value);
    return value;
}

TEST_F(AttributeTest, TheBoardTheEntryAndTheSessionAnswerWithoutTheService)
{
    open();
    ON_CALL(*parts.device, getTerminalStatePxiTrig()).WillByDefault(Return(0x81u));
    ON_CALL(*parts.device, getTerminalStatePfi()).WillByDefault(Return(0x5u));
    ON_CALL(*parts.device, getPLLIsLocked()).WillByDefault(Return(uint8_t{3}));
    ON_CALL(*parts.device, getOscillatorVoltage()).WillByDefault(Return(1.25));
    // The first four values come with the opened session, while the two terminal states are those
    // the board mock was told to return above.
    const struct {
        ViAttr attribute;
        ViInt32 value;
    } int32s[] = {{TAMSA_ATTR_RESERVED_INT32, -1},          {TAMSA_ATTR_SERIAL_NUMBER, 0x1A2B},
                  {TAMSA_ATTR_DEVICE_ID, 0x5B51},           {TAMSA_ATTR_TIMESTAMP_RESOLUTION, 10},
                  {TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE, 0x81}, {TAMSA_ATTR_PFI_TERMINAL_STATE, 0x5}};
    for (const auto& c : int32s) {
        SCOPED_TRACE(c.attribute);
        // The active item does not matter to these.
        EXPECT_EQ(getInt32(*session, nullptr, c.attribute), c.value);
        EXPECT_EQ(getInt32(*session, "PFI1", c.attribute), c.value);
    }
    // The byte the board reports, as it is.
    EXPECT_EQ(getBoolean(*session, nullptr, TAMSA_ATTR_PLL_LOCKED), 3);
    ViReal64 volts = 0;
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_OSCILLATOR_VOLTAGE, &volts);
    EXPECT_EQ(volts, 1.25);
    // Set before the call it waits for; the mock reports a failure if the voltage never reaches
    // the board unchanged.
    EXPECT_CALL(*parts.device, setOscillatorVoltage(2.5));
    session->setAttributeViReal64(nullptr, TAMSA_ATTR_OSCILLATOR_VOLTAGE, 2.5);
    // The clock source is the same with no item and with a meaningless one, since the item plays
    // no part in it.
    EXPECT_EQ(getString(*session, nullptr, TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE), "PXI_Clk10");
    EXPECT_EQ(getString(*session, "x", TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE), "PXI_Clk10");
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(AttributeTest, ReadOnlyIdsNameTheLockFreeSetterAndWriteNothing)
{
    open();
    // These are tried with "PFI1", a valid terminal, so that the refusal can only come from the
    // attribute and not from the item.
    const ViAttr int32s[] = {TAMSA_ATTR_RESERVED_INT32,     TAMSA_ATTR_SERIAL_NUMBER,
                             TAMSA_ATTR_DEVICE_ID,          TAMSA_ATTR_PXI_TRIG_TERMINAL_STATE,
                             TAMSA_ATTR_PFI_TERMINAL_STATE, TAMSA_ATTR_AVAILABLE_TIMESTAMPS,
                             TAMSA_ATTR_TIMESTAMP_RESOLUTION, TAMSA_ATTR_1588_TIME_SOURCE,
                             TAMSA_ATTR_LAST_SYNC_ID};
    for (ViAttr attribute : int32s) {
        SCOPED_TRACE(attribute);
        // The call goes through the public setter, but the error names the lock-free one, so the
        // refusal is raised there. This differs from the time-stamp buffer size, whose errors name
        // the public function.
        expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PFI1", attribute, 1); }), kAttrReadonly,
                           "lockless_setAttributeViInt32");
    }
    const ViAttr booleans[] = {TAMSA_ATTR_PLL_LOCKED,
                               TAMSA_ATTR_1588_LEAP59,
                               TAMSA_ATTR_1588_LEAP61,
                               TAMSA_ATTR_1588_TIME_TRACEABLE,
                               TAMSA_ATTR_1588_FREQUENCY_TRACEABLE,
                               TAMSA_ATTR_TR_ENABLED};
    for (ViAttr attribute : booleans) {
        SCOPED_TRACE(attribute);
        expectFixedFailure(catchFailure([&] { session->setAttributeViBoolean(kGps.c_str(), attribute, VI_TRUE); }),
                           kAttrReadonly, "lockless_setAttributeViBoolean");
    }
    expectFixedFailure(catchFailure([&] { session->setAttributeViString(nullptr, TAMSA_ATTR_1588_IP_ADDRESS, "x"); }),
                       kAttrReadonly, "lockless_setAttributeViString");
    // The refusal must come before any request, so the service's log stays empty.
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(AttributeTest, MissingOutputsFailBeforeAnyRead)
{
    open();
    // With a missing output the board must not be touched at all; the pointer has to be checked
    // before the value is fetched.
    EXPECT_CALL(*parts.device, getOscillatorVoltage()).Times(0);
    EXPECT_CALL(*parts.device, getPLLIsLocked()).Times(0);
    // Covers the public and the lock-free getters, with attributes answered by the session, the
    // board and the service. The last two rows are setters, where the missing parameter is the
    // text to write.
    const std::vector<std::function<void()>> calls = {
        [&] { session->getAttributeViInt32("PFI1", TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE, nullptr); },
        [&] { session->getAttributeViInt32(nullptr, TAMSA_ATTR_SERIAL_NUMBER, nullptr); },
        [&] { session->lockless_getAttributeViInt32(nullptr, TAMSA_ATTR_1588_PORT_STATE, nullptr); },
        [&] { session->getAttributeViReal64(nullptr, TAMSA_ATTR_OSCILLATOR_VOLTAGE, nullptr); },
        [&] { session->getAttributeViReal64(nullptr, TAMSA_ATTR_CORRECTION_NANOS, nullptr); },
        [&] { session->getAttributeViBoolean(nullptr, TAMSA_ATTR_PLL_LOCKED, nullptr); },
        [&] { session->lockless_getAttributeViBoolean(nullptr, TAMSA_ATTR_TIME_REFERENCE_PRESENT, nullptr); },
        [&] { session->setAttributeViString(nullptr, TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, nullptr); },
        [&] { session->setAttributeViString(kIrigB.c_str(), TAMSA_ATTR_IRIG_MODE, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // The calls carry no name, so the index says which one failed.
        SCOPED_TRACE(i);
        expectMissingParameter(catchFailure(calls[i]));
    }
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(AttributeTest, SyncClockSourcesAcceptTheOneClockOnly)
{
    open();
    for (ViAttr attribute : {TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE}) {
        SCOPED_TRACE(attribute);
        // The name is compared without regard to case, and the item is ignored here as well.
        session->setAttributeViString(nullptr, attribute, "pxi_clk10");
        session->setAttributeViString("PFI0", attribute, "PXI_CLK10");
        // "PXI_Clk100" begins with the accepted name and "PXI_Clk1" is a beginning of it, so a
        // comparison of prefixes would let one of them through. The empty text is no way to clear
        // the source either.
        for (const char* refused : {"PXI_Clk100", "", "PXI_Clk1"}) {
            expectFixedFailure(catchFailure([&] { session->setAttributeViString(nullptr, attribute, refused); }),
                               kInvParameter, "lockless_setAttributeViString");
        }
    }
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(AttributeTest, TimeStampBufferSizesAreKeptPerTerminalSpelling)
{
    open();
    const ViAttr size = TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE;
    // 1000 is the size of a terminal for which nothing has been set.
    EXPECT_EQ(getInt32(*session, "PFI1", size), 1000);
    session->setAttributeViInt32("PFI1", size, 50);
    // 1 is the smallest size accepted and 2147483647, used below, the largest a ViInt32 can hold.
    // A full terminal path and a name in lower case are both valid spellings.
    session->setAttributeViInt32("/Dev1/PXI_Trig3", size, 1);
    session->setAttributeViInt32("pxi_star3", size, 2147483647);
    EXPECT_EQ(getInt32(*session, "PFI1", size), 50);
    // The size is stored under the text as given: 50 was set for "PFI1", so "pfi1" still has the
    // default of 1000.
    EXPECT_EQ(getInt32(*session, "pfi1", size), 1000);
    EXPECT_EQ(getInt32(*session, "/Dev1/PXI_Trig3", size), 1);
    EXPECT_EQ(getInt32(*session, "pxi_star3", size), 2147483647);
    // A second write replaces the first; the size is not fixed once set.
    session->setAttributeViInt32("PFI1", size, 60);
    EXPECT_EQ(getInt32(*session, "PFI1", size), 60);
    // Neither the service nor the board is asked.
    EXPECT_TRUE(service.calls.empty());

    // Reset forgets the stored sizes, so the terminals fall back to the default.
    session->reset();
    EXPECT_EQ(getInt32(*session, "PFI1", size), 1000);
    EXPECT_EQ(getInt32(*session, "pxi_star3", size), 1000);
}

TEST_F(AttributeTest, TimeStampBufferSizeRefusalsComeInTheirOrder)
{
    open();
    const ViAttr size = TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE;
    // Each case fails every later check as well.
    session->timeStampTriggerSessions["PFI1"] = probeEntry<TimeStampTriggerSession>(timeline, "time stamping");
    // The order is: no terminal, unknown terminal, size below 1, terminal in use. With a null
    // terminal and a size of 0 the missing terminal must win; the next calls then mend one fault
    // at a time until only the reservation is left.
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32(nullptr, size, 0); }), kTerminalNotSpecified,
                       "setAttributeViInt32");
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PFI9", size, 0); }), kTerminalInvalid,
                       "setAttributeViInt32");
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PFI1", size, 0); }), kInvParameter,
                       "setAttributeViInt32");
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PFI1", size, -5); }), kInvParameter,
                       "setAttributeViInt32");
    // 50 is a valid size, so the time-stamping session is now the only reason to refuse.
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PFI1", size, 50); }), kRsrcReserved,
                       "setAttributeViInt32");
    // The key is the spelling: another spelling of the terminal is free.
    session->setAttributeViInt32("pfi1", size, 50);
    // None of the refused writes left a trace, and the write to "pfi1" did not reach this
    // spelling.
    EXPECT_EQ(getInt32(*session, "PFI1", size), 1000);

    // The getter checks the terminal the same way but names itself in the error.
    expectFixedFailure(catchFailure([&] { getInt32(*session, nullptr, size); }), kTerminalNotSpecified,
                       "getAttributeViInt32");
    expectFixedFailure(catchFailure([&] { getInt32(*session, "PFI9", size); }), kTerminalInvalid,
                       "getAttributeViInt32");
    // An empty name counts as a terminal that does not exist, while a null one counts as not
    // given.
    expectFixedFailure(catchFailure([&] { getInt32(*session, "", size); }), kTerminalInvalid, "getAttributeViInt32");
}

TEST_F(AttributeTest, TheStarLinesAreNoTerminalsOfThe410H)
{
    SessionOptions options;
    // The device id decides which terminals exist. Under the id of the other tests, 0x5B51, the
    // star line "pxi_star3" takes a size.
    options.deviceId = 0x5B52;
    open(options);
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_DEVICE_ID), 0x5B52);
    expectFixedFailure(catchFailure([&] { session->setAttributeViInt32("PXI_Star3", TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE, 5); }),
                       kTerminalInvalid, "setAttributeViInt32");
    // The trigger lines remain terminals on this board, so this write must not raise.
    session->setAttributeViInt32("PXI_Trig7", TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE, 5);
}

TEST_F(AttributeTest, AvailableTimeStampsAreCountedOnTheTerminalsProxy)
{
    open();
    auto terminal = std::make_unique<testing::NiceMock<MockTerminal>>();
    // The count comes back through the mock's reference argument, not as a return value, and is
    // read just once.
    EXPECT_CALL(*terminal, getAvailableTimestamps(_)).WillOnce(SetArgReferee<0>(7u));
    // The pointer is converted to the interface type first, because ByMove has to hold exactly the
    // type that create returns.
    std::unique_ptr<tamsa::pxi410::TerminalInterface> proxy = std::move(terminal);
    // The terminal's name is lower-cased and appended to the device path: "PFI1" becomes
    // "/dev/tsync0.pfi1". A moved pointer can be handed out once only, so a second request for a
    // proxy would fail the test.
    EXPECT_CALL(*parts.factory, create("/dev/tsync0.pfi1")).WillOnce(Return(ByMove(std::move(proxy))));
    EXPECT_EQ(getInt32(*session, "PFI1", TAMSA_ATTR_AVAILABLE_TIMESTAMPS), 7);
    // Without a terminal there is nothing to count; no proxy is made.
    expectFixedFailure(catchFailure([&] { getInt32(*session, nullptr, TAMSA_ATTR_AVAILABLE_TIMESTAMPS); }),
                       kTerminalNotSpecified, "getAttributeViInt32");
    // Only the code is checked here; which function raised the error is left open.
    const Failure unknown = catchFailure([&] { getInt32(*session, "FLOAT", TAMSA_ATTR_AVAILABLE_TIMESTAMPS); });
    ASSERT_TRUE(unknown.raised);
    EXPECT_EQ(static_cast<uint32_t>(unknown.code), kTerminalInvalid);
}

struct FallbackCase {
    ViAttr attribute;
    const char* key;
    ViInt32 fallback;  // the text fallback is the empty text
};

TEST_F(AttributeTest, FallbacksStandInOnlyForAValueTheServiceDoesNotHave)
{
    const FallbackCase cases[] = {{TAMSA_ATTR_1588_PORT_STATE, "portState", 9},
                                  {TAMSA_ATTR_1588_LOCAL_CLOCK_CLASS, "localClass", 248},
                                  {TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY, "localAccuracy", 0},
                                  {TAMSA_ATTR_1588_LOCAL_CLOCK_ID, "localClockId", 0}};
    open();
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.key);
        const bool text = c.attribute == TAMSA_ATTR_1588_LOCAL_CLOCK_ID;
        // The text must match the fake service's log line exactly, since it serves both to provoke
        // the failure and to find the call afterwards.
        const std::string call = "getTrAttrJson " + k1588 + " " + c.key;
        service.failures.clear();
        // This code means that the service knows the instance but has no value for the member, the
        // one failure that a fallback may replace.
        service.failOn(call, kServiceValueNotFound);
        forget();
        if (text) {
            EXPECT_EQ(getString(*session, nullptr, c.attribute), "");
        } else {
            // Starting at 77 shows that the fallback was really written; with a start of 0 the
            // accuracy's fallback of 0 would prove nothing.
            EXPECT_EQ(getInt32(*session, nullptr, c.attribute, 77), c.fallback);
        }
        // The default instance was asked.
        EXPECT_THAT(service.calls, testing::Contains(call));

        // Any other failure is the caller's.
        service.failures.clear();
        // Here the whole instance is missing. A fallback would hide that, so the service's code
        // must come through unchanged.
        service.failOn(call, kServiceInstanceNotFound);
        const Failure other = catchFailure([&] {
            if (text) {
                getString(*session, nullptr, c.attribute);
            } else {
                getInt32(*session, nullptr, c.attribute);
            }
        });
        ASSERT_TRUE(other.raised);
        EXPECT_EQ(other.code, kServiceInstanceNotFound);
    }
    // Present values pass as the service reports them.
    service.failures.clear();
    // The state arrives as a name and is turned into a number, 8 for "PTP_SLAVE". That is distinct
    // from the 9 which stands for a missing value.
    service.set(k1588, "portState", "\"PTP_SLAVE\"");
    service.set(k1588, "localClass", "6");
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_1588_PORT_STATE), 8);
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_1588_LOCAL_CLOCK_CLASS), 6);
}

TEST_F(AttributeTest, ClockIdsAreLowerCasedWithoutColons)
{
    const struct {
        ViAttr attribute;
        const std::string& instance;
        const char* key;
    } cases[] = {{TAMSA_ATTR_1588_LOCAL_CLOCK_ID, k1588, "localClockId"},
                 {TAMSA_ATTR_1588_GM_CLOCK_ID, k1588, "gmClockId"},
                 {TAMSA_ATTR_8021AS_LOCAL_CLOCK_ID, k8021AS, "localClockId"},
                 {TAMSA_ATTR_8021AS_GM_CLOCK_ID, k8021AS, "gmClockId"}};
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The seven colons go and the letters are lower-cased, so 00:80:2F:FF:FE:12:34:56 becomes
        // the 16 characters 00802ffffe123456. The result is the same for the default instance and
        // for one named by the caller.
        service.set(c.instance, c.key, "\"00:80:2F:FF:FE:12:34:56\"");
        EXPECT_EQ(getString(*session, nullptr, c.attribute), "00802ffffe123456");
        EXPECT_EQ(getString(*session, c.instance.c_str(), c.attribute), "00802ffffe123456");
    }
}

TEST_F(AttributeTest, AttributesWithoutAnItemGoToTheirDefaultInstance)
{
    // A null or empty item is replaced by the attribute's default instance, which is empty for
    // attributes that have none. An item that is given wins over the default, even one that names
    // no known instance, as the last two rows show.
    const struct {
        const char* item;
        ViAttr attribute;
        std::string instance;
    } cases[] = {
        {nullptr, TAMSA_ATTR_1588_PORT_STATE, k1588},
        {"", TAMSA_ATTR_1588_IP_ADDRESS, k1588},
        {nullptr, TAMSA_ATTR_1588_STEPS_REMOVED, k1588},
        {nullptr, TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE, k1588},
        {nullptr, TAMSA_ATTR_AVAILABLE_TIMESTAMPS, k1588},
        {nullptr, TAMSA_ATTR_TIMESTAMP_RESOLUTION, k1588},
        {nullptr, TAMSA_ATTR_1588_LOCAL_CLOCK_ID, k1588},
        {nullptr, TAMSA_ATTR_1588_INTERFACE, k1588},
        {nullptr, TAMSA_ATTR_1588_LEAP59, k1588},
        {nullptr, TAMSA_ATTR_1588_FREQUENCY_TRACEABLE, k1588},
        {nullptr, TAMSA_ATTR_1588_TIME_SOURCE, k1588},
        {nullptr, TAMSA_ATTR_1588_LOCAL_OFFSET_SCALED_LOG_VARIANCE, ""},
        {nullptr, 1150767, ""},
        {nullptr, TAMSA_ATTR_GPS_ANTENNA_CONNECTED, kGps},
        {"", TAMSA_ATTR_GPS_STATUS, kGps},
        {nullptr, TAMSA_ATTR_8021AS_PORT_STATE, k8021AS},
        {nullptr, TAMSA_ATTR_8021AS_AS_CAPABLE, k8021AS},
        {nullptr, TAMSA_ATTR_TR_PRIORITY, ""},
        {nullptr, TAMSA_ATTR_IRIG_MODE, ""},
        {"PPS_1", TAMSA_ATTR_1588_PORT_STATE, kPps},
        {"anything", 1151300, "anything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        // The lookup is static, so the table is checked before a session is open.
        EXPECT_EQ(Pxi410Session::getTimeReferenceForAttribute(c.item, c.attribute), c.instance);
    }
    // A hand-on reads the default instance's member.
    open();
    service.set(kGps, "satellites available", "11");
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_GPS_SATELLITES_AVAILABLE), 11);
    // Clears the log of the read above before the writes are collected.
    forget();
    session->setAttributeViInt32(nullptr, TAMSA_ATTR_8021AS_PRIORITY1, 12);
    session->setAttributeViBoolean(nullptr, TAMSA_ATTR_GPS_MOBILE_MODE, VI_TRUE);
    session->setAttributeViString(kPps.c_str(), TAMSA_ATTR_PPS_TERMINAL, "x");
    // Each write goes out as instance, member and value, in the order of the calls. The first two
    // were sent without an item, the third names its instance, and the boolean is sent as the word
    // true.
    EXPECT_EQ(writes(), (std::vector<std::string>{k8021AS + " priority1 12", kGps + " mobileMode true",
                                                  kPps + " ppsTerminal x"}));
    // Without an instance an instance attribute still needs an item.
    const Failure failure = catchFailure([&] { getInt32(*session, nullptr, TAMSA_ATTR_TR_PRIORITY); });
    EXPECT_EQ(static_cast<uint32_t>(failure.code), kTerminalNotSpecified);
}

TEST_F(AttributeTest, TheIpAddressIsThatOfTheInstancesInterface)
{
    open();
    // No interface set, an interface this machine does not have, and a null member: each gives an
    // empty address and no error. Since getString starts with "unchanged", the empty text must
    // really have been written.
    for (const char* name : {"\"\"", "\"no-such-interface0\"", "null"}) {
        SCOPED_TRACE(name);
        service.set(k1588, "interface", name);
        forget();
        EXPECT_EQ(getString(*session, nullptr, TAMSA_ATTR_1588_IP_ADDRESS), "");
        // The interface name has to be looked up on the 1588 instance even though no item was
        // passed.
        EXPECT_THAT(service.calls, testing::Contains("getTrAttrJson " + k1588 + " interface"));
    }
}

struct CorrectionCase {
    double seconds;
    const char* written;
};

TEST_F(AttributeTest, CorrectionsAreWrittenAsLimitedWholeNanoseconds)
{
    // Seconds are multiplied to nanoseconds and cut toward zero, so 1.9e-9 gives 1 and -1.9e-9
    // gives -1. 1e10 seconds would be 1e19 nanoseconds, more than 64 bits can hold, so the value
    // is limited to 9007199254740991, which is 2^53 - 1 and the largest integer that a double and
    // its neighbours still tell apart. The infinities end at the same limits.
    const CorrectionCase cases[] = {{0.5, "500000000"},
                                    {-0.25, "-250000000"},
                                    {1.9e-9, "1"},
                                    {-1.9e-9, "-1"},
                                    {1e10, "9007199254740991"},
                                    {-1e10, "-9007199254740991"},
                                    {std::numeric_limits<double>::infinity(), "9007199254740991"},
                                    {-std::numeric_limits<double>::infinity(), "-9007199254740991"}};
    open();
    // Enabled with priority -1 makes this instance the active reference, the one a correction is
    // written to.
    instance(k1588, true, "-1");
    service.set(k1588, "correctionNanos", "\"0\"");
    for (const CorrectionCase& c : cases) {
        SCOPED_TRACE(c.written);
        forget();
        // The item plays no part: the write must reach the active reference even under a name that
        // does not exist.
        session->setAttributeViReal64("ignored", TAMSA_ATTR_CORRECTION_NANOS, c.seconds);
        EXPECT_EQ(writes(), std::vector<std::string>{k1588 + " correctionNanos " + c.written});
    }
    // The service keeps nanoseconds as text, and the read turns them back into seconds: 1500 ns
    // are 1.5e-6 s.
    service.set(k1588, "correctionNanos", "\"1500\"");
    ViReal64 seconds = 0;
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_CORRECTION_NANOS, &seconds);
    EXPECT_DOUBLE_EQ(seconds, 1.5e-6);
}

TEST_F(AttributeTest, NotANumberIsNoCorrection)
{
    open();
    // With an active reference in place, the refusal can only come from the value and not from a
    // free-running board.
    instance(k1588, true, "-1");
    const Failure failure = catchFailure(
        [&] { session->setAttributeViReal64(nullptr, TAMSA_ATTR_CORRECTION_NANOS, std::nan("")); });
    expectFixedFailure(failure, kInvParameter, "setAttributeViReal64");
    // Refused before the active reference is looked for.
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(AttributeTest, AFreeRunningBoardHasNoCorrection)
{
    // No instance has been enabled at -1, which is what makes the board free running in these
    // tests.
    open();
    // Starting at 5 shows that the 0 is written and not merely left over.
    ViReal64 seconds = 5;
    session->getAttributeViReal64(nullptr, TAMSA_ATTR_CORRECTION_NANOS, &seconds);
    EXPECT_EQ(seconds, 0.0);
    const Failure failure =
        catchFailure([&] { session->setAttributeViReal64(nullptr, TAMSA_ATTR_CORRECTION_NANOS, 0.5); });
    ASSERT_TRUE(failure.raised);
    // Reading gives a plain 0, but writing fails, since there is no reference that could take the
    // correction.
    EXPECT_EQ(static_cast<uint32_t>(failure.code), kTrAttrNotFound);
    // The details hold these two members in this order.
    EXPECT_EQ(failure.names("tamsa_debug"), (std::vector<std::string>{"func", "msg"}));
    EXPECT_EQ(failure.text("tamsa_debug.func"), "setAttributeViReal64");
    EXPECT_EQ(failure.text("tamsa_debug.msg"), "Attribute not writable when time reference is free running");
    EXPECT_TRUE(writes().empty());
}

TEST_F(AttributeTest, ActiveRowsReadTheActiveReferenceWhateverTheItem)
{
    open();
    instance(k1588, true, "-1");
    service.set(k1588, "utcOffset_s", "37");
    // A different offset under the GPS instance's own member name. A read that followed the item
    // would give 18, so 37 proves that the active reference was used.
    service.set(kGps, "utc offset", "18");
    service.set(k1588, "utcOffsetValid", "true");
    service.set(k1588, "lastSyncId", "4711");
    EXPECT_EQ(getInt32(*session, kGps.c_str(), TAMSA_ATTR_UTC_OFFSET), 37);
    EXPECT_EQ(getBoolean(*session, kGps.c_str(), TAMSA_ATTR_UTC_OFFSET_VALID), VI_TRUE);
    EXPECT_EQ(getInt32(*session, kPps.c_str(), TAMSA_ATTR_LAST_SYNC_ID), 4711);
    EXPECT_EQ(getString(*session, kGps.c_str(), TAMSA_ATTR_SELECTED_TR), k1588);
    EXPECT_EQ(getString(*session, nullptr, TAMSA_ATTR_SELECTED_TR_TYPE), "IEEE 1588-2008");
    forget();
    session->setAttributeViInt32(kGps.c_str(), TAMSA_ATTR_UTC_OFFSET, 36);
    session->setAttributeViBoolean(kGps.c_str(), TAMSA_ATTR_UTC_OFFSET_VALID, VI_FALSE);
    // The writes follow the active reference as well; nothing is sent to the GPS instance named by
    // the caller.
    EXPECT_EQ(writes(), (std::vector<std::string>{k1588 + " utcOffset_s 36", k1588 + " utcOffsetValid false"}));
    // A null id leaves the caller's value, as every time-reference read.
    service.set(k1588, "lastSyncId", "null");
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_LAST_SYNC_ID, 99), 99);
}

TEST_F(AttributeTest, ActiveRowsOfAFreeRunningBoard)
{
    open();
    EXPECT_EQ(getString(*session, kGps.c_str(), TAMSA_ATTR_SELECTED_TR), "Free Running");
    EXPECT_EQ(getString(*session, nullptr, TAMSA_ATTR_SELECTED_TR_TYPE), "Free Running");
    // Without a reference there is no sync id, and no neutral value stands for that, so this read
    // fails where the other rows still answer.
    expectFixedFailure(catchFailure([&] { getInt32(*session, nullptr, TAMSA_ATTR_LAST_SYNC_ID); }), kNsupAttr,
                       "lockless_getAttributeViInt32");
    // The start value of 5 must be overwritten with 0, even though a GPS instance is named.
    EXPECT_EQ(getInt32(*session, kGps.c_str(), TAMSA_ATTR_UTC_OFFSET, 5), 0);
    EXPECT_EQ(getBoolean(*session, k1588.c_str(), TAMSA_ATTR_UTC_OFFSET_VALID), VI_FALSE);
    // The offset can be read on a free-running board but not written; the write is refused as
    // read-only and, as the last check shows, never reaches the service.
    EXPECT_EQ(static_cast<uint32_t>(reported([&] {
                  session->setAttributeViInt32(kGps.c_str(), TAMSA_ATTR_UTC_OFFSET, 1);
              })),
              kAttrReadonly);
    // Once IRIG-B is the reference, its sync id is read.
    instance(kIrigB, true, "-1");
    service.set(kIrigB, "lastSyncId", "3");
    EXPECT_EQ(getInt32(*session, nullptr, TAMSA_ATTR_LAST_SYNC_ID), 3);
    EXPECT_TRUE(writes().empty());
}

struct PresenceCase {
    const char* name;
    std::string instance;  // enabled at -1; empty: free running
    const char* key;
    const char* value;  // as JSON
    bool present;
};

TEST_F(AttributeTest, TheReferenceEnabledAtMinusOneSaysWhetherItIsPresent)
{
    // A free-running board counts as present. For 1588 and 802.1AS the port state decides: slave,
    // master and passive are present, listening and faulty are not. GPS and PPS go by their own
    // flag, and IRIG-B by the exact word "usable", so "Usable" fails. A null member means absent
    // for each kind of reference.
    const std::vector<PresenceCase> cases = {
        {"free running", "", nullptr, nullptr, true},
        {"1588 slave", k1588, "portState", "\"PTP_SLAVE\"", true},
        {"1588 master", k1588, "portState", "\"PTP_MASTER\"", true},
        {"1588 passive", k1588, "portState", "\"PTP_PASSIVE\"", true},
        {"1588 listening", k1588, "portState", "\"PTP_LISTENING\"", false},
        {"1588 null", k1588, "portState", "null", false},
        {"802.1AS slave", k8021AS, "portState", "\"PTP_SLAVE\"", true},
        {"802.1AS faulty", k8021AS, "portState", "\"PTP_FAULTY\"", false},
        {"GPS present", kGps, "time reference present", "true", true},
        {"GPS absent", kGps, "time reference present", "false", false},
        {"GPS null", kGps, "time reference present", "null", false},
        {"IRIG-B usable", kIrigB, "signal", "\"usable\"", true},
        {"IRIG-B other case", kIrigB, "signal", "\"Usable\"", false},
        {"IRIG-B null", kIrigB, "signal", "null", false},
        {"PPS present", kPps, "ppsSignalPresent", "true", true},
        {"PPS null", kPps, "ppsSignalPresent", "null", false},
    };
    for (const PresenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The session goes first, so that it is closed before the service under it is replaced.
        // The fresh service then has no instance left at -1 from the case before.
        session.reset();
        service = tidextest::FakeService();
        open();
        // The free-running case sets up nothing, so no reference is active when the session is
        // asked.
        if (!c.instance.empty()) {
            instance(c.instance, true, "-1");
            service.set(c.instance, c.key, c.value);
        }
        EXPECT_EQ(getBoolean(*session, nullptr, TAMSA_ATTR_TIME_REFERENCE_PRESENT), c.present ? VI_TRUE : VI_FALSE);
    }
}

TEST_F(AttributeTest, AllTenReadsComeBeforeTheDecision)
{
    open();
    // 1588 is set aside, so GPS, the first at -1, decides; PPS is at -1
    // too but comes later. A null priority is not -1.
    instance(k1588, true, "-2");
    instance(k8021AS, true, "null");
    instance(kGps, true, "-1");
    instance(kPps, true, "-1");
    // GPS and PPS are given opposite answers, so the result tells which of the two decided.
    service.set(kGps, "time reference present", "false");
    service.set(kPps, "ppsSignalPresent", "true");
    // Leaves out what opening the session logged; the list below must hold only the calls of this
    // one read.
    forget();
    EXPECT_EQ(getBoolean(*session, nullptr, TAMSA_ATTR_TIME_REFERENCE_PRESENT), VI_FALSE);
    std::vector<std::string> reads;
    for (const std::string& call : service.calls) {
        // Lookups of an instance's type are skipped, so the comparison does not depend on how many
        // there are or where they fall.
        if (call.find(" type") == std::string::npos) {
            reads.push_back(call);
        }
    }
    const std::string r = "getTrAttrJson ";
    // All five priorities are read first, then all five enabled flags, in the order 1588, 802.1AS,
    // GPS, IRIG-B, PPS. Only then is one signal read, that of GPS. Neither the -2 nor the null
    // priority cuts the reading short, and the PPS signal is never asked for.
    EXPECT_EQ(reads, (std::vector<std::string>{
                         r + k1588 + " priority", r + k8021AS + " priority", r + kGps + " priority",
                         r + kIrigB + " priority", r + kPps + " priority", r + k1588 + " isEnabled",
                         r + k8021AS + " isEnabled", r + kGps + " isEnabled", r + kIrigB + " isEnabled",
                         r + kPps + " isEnabled", r + kGps + " time reference present"}));
}

}  // namespace
