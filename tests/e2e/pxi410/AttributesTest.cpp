// The attributes and time references of the 410 session through
// libtamsa.so.1 in a simulated machine: the device entry's values, the
// per-terminal buffer sizes, the waiting time stamps of a terminal, the
// board's readings, the ordered writes of choosing a reference as the
// client library sees them, and the values that follow those writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AttributesMachine.h"

namespace {

using namespace pxi410e2e;

using Pxi410Attributes = AttributesMachine;

TEST_F(Pxi410Attributes, TheDeviceEntrysValuesAreReadOnly)
{
    const ViSession vi = open();
    EXPECT_EQ(int32(vi, nullptr, kSerialNumber), 0x1A2B);
    EXPECT_EQ(int32(vi, nullptr, kDeviceId), 0x5B51);
    EXPECT_EQ(int32(vi, "PFI1", kResolution), 10);
    EXPECT_EQ(int32(vi, nullptr, kReserved), -1);
    // One value is offered to all four, so the refusal depends on the attribute and not on the
    // number given.
    for (ViAttr attribute : {kSerialNumber, kDeviceId, kResolution, kReserved}) {
        EXPECT_EQ(tamsa_SetAttributeViInt32(vi, nullptr, attribute, 1), tamsaerr_attrReadonly) << attribute;
    }
    // A refused set must leave no trace, neither in the value read back nor as a write to the
    // service.
    EXPECT_EQ(int32(vi, nullptr, kSerialNumber), 0x1A2B);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// A size is stored under the item string exactly as the caller wrote it, although the terminal
// check accepts several spellings of one terminal. Setting 50 under "PFI1" therefore leaves "pfi1"
// and "/Dev1/PFI1" at the default of 1000.
TEST_F(Pxi410Attributes, BufferSizesAreKeptPerSpellingUntilReset)
{
    const ViSession vi = open();
    EXPECT_EQ(int32(vi, "PFI1", kBufferSize), 1000);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kBufferSize, 50), VI_SUCCESS);
    EXPECT_EQ(int32(vi, "PFI1", kBufferSize), 50);
    EXPECT_EQ(int32(vi, "pfi1", kBufferSize), 1000);
    EXPECT_EQ(int32(vi, "/Dev1/PFI1", kBufferSize), 1000);
    // The star lines are terminals of the 410.
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "pxi_star3", kBufferSize, 7), VI_SUCCESS);
    EXPECT_EQ(int32(vi, "pxi_star3", kBufferSize), 7);
    // An unknown terminal, a missing one and a size of 0 each have their own status. The read
    // after them shows that the refused 0 did not replace the 50.
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PFI9", kBufferSize, 7), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, nullptr, kBufferSize, 7), tamsaerr_terminalNotSpecified);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kBufferSize, 0), tamsaerr_invParameter);
    EXPECT_EQ(int32(vi, "PFI1", kBufferSize), 50);
    // The reset drops the sizes of both spellings set above, and the session stays usable after
    // it.
    EXPECT_EQ(tamsa_reset(vi), VI_SUCCESS);
    EXPECT_EQ(int32(vi, "PFI1", kBufferSize), 1000);
    EXPECT_EQ(int32(vi, "pxi_star3", kBufferSize), 1000);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// The count comes from the driver through the terminal's own device file, which is opened for the
// query and closed again even when the driver refuses. "opens" counts the opens so far, "openNow"
// the files still held.
TEST_F(Pxi410Attributes, AvailableTimeStampsOpenTheTerminalFileForTheCountOnly)
{
    const ViSession vi = open();
    const std::string pfi1 = kNode + ".pfi1";
    EXPECT_EQ(board.query("opens", pfi1), 0);
    // A marker: a failed get must leave the caller's variable as it was.
    ViInt32 count = 5;
    // The driver refuses the count while time stamping is off.
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "PFI1", kAvailableTimestamps, &count), kRsrcNotReserved);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(board.query("opens", pfi1), 1);
    EXPECT_EQ(board.query("openNow", pfi1), 0);
    // These three are refused before a file is touched, so "opens" stays at 1.
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, nullptr, kAvailableTimestamps, &count), tamsaerr_terminalNotSpecified);
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "FLOAT", kAvailableTimestamps, &count), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PFI1", kAvailableTimestamps, 1), tamsaerr_attrReadonly);
    EXPECT_EQ(board.query("opens", pfi1), 1);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// Volts go to the board as whole nanovolts, so 1.5 becomes 1500000000 and 250000000 reads as 0.25.
// Both voltages are exact in binary, which is why the reads can be compared with plain equality.
TEST_F(Pxi410Attributes, OscillatorVoltageInNanovoltsOnTheBoardPllAndStateWords)
{
    const ViSession vi = open();
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, nullptr, kOscillatorVoltage, 1.5), VI_SUCCESS);
    EXPECT_EQ(board.query("oscillator"), 1500000000);
    ViReal64 volts = 0;
    EXPECT_EQ(tamsa_GetAttributeViReal64(vi, nullptr, kOscillatorVoltage, &volts), VI_SUCCESS);
    EXPECT_EQ(volts, 1.5);
    // A negative voltage is refused before the board is written, so the earlier value stands.
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, nullptr, kOscillatorVoltage, -1.0), tamsaerr_invParameter);
    EXPECT_EQ(board.query("oscillator"), 1500000000);
    // Changed on the board behind the session's back: the get has to ask the board and not repeat
    // the last value set.
    ASSERT_EQ(board.set("oscillator", "250000000"), 0);
    EXPECT_EQ(tamsa_GetAttributeViReal64(vi, nullptr, kOscillatorVoltage, &volts), VI_SUCCESS);
    EXPECT_EQ(volts, 0.25);

    ASSERT_EQ(board.set("pll", "1"), 0);
    EXPECT_EQ(boolean(vi, nullptr, kPllLocked), 1);
    ASSERT_EQ(board.set("pll", "0"), 0);
    EXPECT_EQ(boolean(vi, nullptr, kPllLocked), 0);
    // The state words are passed on whole, with no bit picked out or moved.
    ASSERT_EQ(board.set("trigstate", "129"), 0);
    ASSERT_EQ(board.set("pfistate", "5"), 0);
    EXPECT_EQ(int32(vi, nullptr, kPxiTrigState), 129);
    EXPECT_EQ(int32(vi, nullptr, kPfiState), 5);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, nullptr, kPfiState, 1), tamsaerr_attrReadonly);
    EXPECT_EQ(tamsa_SetAttributeViBoolean(vi, nullptr, kPllLocked, VI_TRUE), tamsaerr_attrReadonly);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, ChoosingGpsWritesItsListAndTheSelectionFollows)
{
    const ViSession vi = open();
    EXPECT_EQ(text(vi, nullptr, kSelected), "Free Running");
    EXPECT_EQ(text(vi, nullptr, kSelectedType), "Free Running");
    client.clearCallLog();
    EXPECT_EQ(tamsa_SetTimeReferenceGPS(vi), VI_SUCCESS);
    // Comparing whole vectors checks order and count too. The other references are lowered or
    // disabled first, then GPS_1 is enabled, and its priority of -1 comes last.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            write("IEEE 1588-2008_1", "priority", "-2"), write("IEEE 802.1AS-2011_1", "priority", "-2"),
                            write("IRIG-B_1", "isEnabled", "0"), write("PPS_1", "isEnabled", "0"),
                            write("GPS_1", "isEnabled", "1"), write("GPS_1", "priority", "-1")}));
    // The item names PPS_1, yet the answer is the reference in use.
    EXPECT_EQ(text(vi, "PPS_1", kSelected), "GPS_1");
    EXPECT_EQ(text(vi, nullptr, kSelectedType), "GPS");
    EXPECT_EQ(boolean(vi, nullptr, kTimeReferencePresent), VI_TRUE);

    // Corrections go to the reference in use, in whole nanoseconds.
    client.clearCallLog();
    // Half a second is written as 500000000 ns. NaN has no nanosecond count and is refused, and
    // the single write in the list shows that it sent nothing.
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, nullptr, kCorrectionNanos, 0.5), VI_SUCCESS);
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, nullptr, kCorrectionNanos, std::nan("")), tamsaerr_invParameter);
    EXPECT_EQ(writes(), std::vector<std::string>{write("GPS_1", "correctionNanos", "500000000")});
    ViReal64 seconds = 0;
    EXPECT_EQ(tamsa_GetAttributeViReal64(vi, nullptr, kCorrectionNanos, &seconds), VI_SUCCESS);
    EXPECT_EQ(seconds, 0.5);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, ChoosingIrigBWritesItsListAndTheSelectionFollows)
{
    const ViSession vi = open();
    client.clearCallLog();
    // Type 1 is written as "AM"; the failed reservation below uses 0, which gives "DC". IRIG-B_1
    // is disabled before its mode changes and enabled at -2, and only then are the others lowered
    // and it raised to -1.
    EXPECT_EQ(tamsa_SetTimeReferenceIRIG(vi, 1, "/Dev1/PFI0"), VI_SUCCESS);
    EXPECT_EQ(writes(),
              (std::vector<std::string>{write("IRIG-B_1", "isEnabled", "0"), write("IRIG-B_1", "irigMode", "AM"),
                                        write("IRIG-B_1", "priority", "-2"), write("IRIG-B_1", "isEnabled", "1"),
                                        write("IEEE 1588-2008_1", "priority", "-2"),
                                        write("IEEE 802.1AS-2011_1", "priority", "-2"),
                                        write("GPS_1", "priority", "-2"), write("PPS_1", "priority", "-2"),
                                        write("IRIG-B_1", "priority", "-1")}));
    EXPECT_EQ(text(vi, nullptr, kSelected), "IRIG-B_1");
    EXPECT_EQ(text(vi, nullptr, kSelectedType), "IRIG-B");
    // Time stamping on PFI0 joins the running reference and writes nothing.
    client.clearCallLog();
    // "PFI0" and the "/Dev1/PFI0" above are the same terminal here. The call passes 0 where the
    // reference was started with 1, and still the mode is not rewritten.
    EXPECT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, "PFI0"), VI_SUCCESS);
    EXPECT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, "PFI1"), tamsaerr_rsrcReserved);
    EXPECT_TRUE(writes().empty());
    // A type outside 0 and 1 and a terminal other than PFI0 are refused before the first write,
    // which would have disabled the running reference.
    EXPECT_EQ(tamsa_SetTimeReferenceIRIG(vi, 2, "PFI0"), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_SetTimeReferenceIRIG(vi, 0, "PFI1"), tamsaerr_terminalInvalid);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, AFailedIrigReservationLeavesIrigBDisabled)
{
    // Replaces the scenario from SetUp() before the session opens; only the reservation status
    // differs.
    ASSERT_EQ(client.loadScenario(attributeScenario("-89137")), 0);
    const ViSession vi = open();
    client.clearCallLog();
    // The status -89137 surfaces as a terminal in use. The first four writes are those of a
    // successful choice; the fifth takes the enable back. The other references are never lowered,
    // so the selection stays at Free Running.
    EXPECT_EQ(tamsa_SetTimeReferenceIRIG(vi, 0, "PFI0"), tamsaerr_destTerminalInUse);
    EXPECT_EQ(writes(),
              (std::vector<std::string>{write("IRIG-B_1", "isEnabled", "0"), write("IRIG-B_1", "irigMode", "DC"),
                                        write("IRIG-B_1", "priority", "-2"), write("IRIG-B_1", "isEnabled", "1"),
                                        write("IRIG-B_1", "isEnabled", "0")}));
    EXPECT_EQ(boolean(vi, "IRIG-B_1", kEnabled), VI_FALSE);
    EXPECT_EQ(text(vi, nullptr, kSelected), "Free Running");
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, ChoosingPpsWritesItsListAndTheSelectionFollows)
{
    const ViSession vi = open();
    client.clearCallLog();
    // The seconds exceed the signed 32-bit maximum of 2147483647 and are written wrapped:
    // 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(tamsa_SetTimeReferencePPS(vi, "PFI1", VI_TRUE, 3000000000u, 5, 65535), VI_SUCCESS);
    // The terminal, as its device file, and the start time are written while PPS_1 is disabled.
    // IRIG-B_1 is disabled outright, whereas the other three only drop to -2.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            write("PPS_1", "isEnabled", "0"), write("PPS_1", "ppsTerminal", kNode + ".pfi1"),
                            write("PPS_1", "useManualTime", "true"),
                            write("PPS_1", "initialTimeSeconds", "-1294967296"),
                            write("PPS_1", "initialTimeNanoseconds", "5"),
                            write("PPS_1", "initialTimeFractionalNanoseconds", "65535"),
                            write("PPS_1", "priority", "-2"), write("PPS_1", "isEnabled", "1"),
                            write("IEEE 1588-2008_1", "priority", "-2"), write("IEEE 802.1AS-2011_1", "priority", "-2"),
                            write("GPS_1", "priority", "-2"), write("IRIG-B_1", "isEnabled", "0"),
                            write("PPS_1", "priority", "-1")}));
    EXPECT_EQ(text(vi, nullptr, kSelected), "PPS_1");
    EXPECT_EQ(text(vi, nullptr, kSelectedType), "PPS");
    // Its signal is not there yet.
    EXPECT_EQ(boolean(vi, nullptr, kTimeReferencePresent), VI_FALSE);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, TheIpAddressOfThe1588Interface)
{
    const ViSession vi = open();
    // The address belongs to "lo", the interface in the scenario's 1588 entry.
    EXPECT_EQ(text(vi, nullptr, kIpAddress), "127.0.0.1");
    // An interface that does not exist is accepted when set. It shows only in the address, which
    // then reads as an empty string with success.
    EXPECT_EQ(tamsa_SetAttributeViString(vi, nullptr, kInterface, "nosuch0"), VI_SUCCESS);
    EXPECT_EQ(text(vi, nullptr, kIpAddress), "");
    EXPECT_EQ(tamsa_SetAttributeViString(vi, nullptr, kIpAddress, "10.0.0.1"), tamsaerr_attrReadonly);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxi410Attributes, APortStateTheServiceDoesNotHaveReadsAsNine)
{
    const ViSession vi = open();
    // The scenario's 1588 entry holds PTP_SLAVE, which reads as 8.
    EXPECT_EQ(int32(vi, nullptr, kPortState), 8);
    // The injected status makes the service's read fail; this one code is turned into the value 9
    // with success.
    client.injectStatus("qxtdmapi_getTrAttrJson", kServiceValueNotFound, nullptr);
    EXPECT_EQ(int32(vi, nullptr, kPortState), 9);
    // Any other failure is reported.
    client.injectStatus("qxtdmapi_getTrAttrJson", kServiceInstanceNotFound, nullptr);
    ViInt32 state = 0;
    // Called directly because int32() expects success.
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, nullptr, kPortState, &state), tamsaerr_trInstanceNotFound);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

}  // namespace
