// The 220T session through the C API of libtamsa.so.1, each case in a
// simulated machine of its own (session.scenario): opening by alias and by
// PXI descriptor, the module's readings, routes in the route manager,
// clock generation, the attributes against the router's registers, reset
// between the route library's initiate and complete calls and the
// sync-clock routes after it, frequency measurement, and closing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "RouterE2e.h"
#include "tamsa.h"

namespace {

using namespace routere2e;

// Attribute ids of the 220T.
constexpr ViAttr kSerialNumber = 1150001;
constexpr ViAttr kDeviceId = 1150002;
constexpr ViAttr kPfi1Level = 1150101;
constexpr ViAttr kOscillatorVoltage = 1150106;
constexpr ViAttr kDac2Voltage = 1150107;
constexpr ViAttr kDac0Voltage = 1150109;
constexpr ViAttr kPfi4Flag = 1150120;
constexpr ViAttr kFrontSyncClockSource = 1150200;
constexpr ViAttr kRearSyncClockSource = 1150201;
constexpr ViAttr k1150202 = 1150202;
constexpr ViAttr kCounterResetTerminal = 1150204;
constexpr ViAttr kClockGenerationFrequency = 1150400;
constexpr ViAttr k1150500 = 1150500;
constexpr ViAttr k1150505 = 1150505;
constexpr ViAttr kReducedDdsRange = 1150550;
constexpr ViAttr kCalibrationDigest = 1151303;

// The route attributes the routing expert builds.
const std::string kTrigger =
    "lifetime=1; constraints{inversionNeeded=false}; optionalModifiers{EdgePreference=PreferTrigger}";
const std::string kInvertedTrigger =
    "lifetime=1; constraints{inversionNeeded=true}; optionalModifiers{EdgePreference=PreferTrigger}";
// The tests compare these attributes as whole text, so the order and spacing of the parts matter.
// A clock route differs from a trigger route by its edge preference and by having no inversion
// constraint.
const std::string kClock = "lifetime=1; optionalModifiers{EdgePreference=PreferClock}";

class Pxie220tSession : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(routes.loaded()); }

    RouteManager routes;
};

TEST_F(Pxie220tSession, OpensByAliasInAnyCaseAndByPxiDescriptor) {
    for (const char* alias : {"Router", "ROUTER", "router"}) {
        const ViSession vi = openSession(alias);
        EXPECT_EQ(int32Attribute(vi, kSerialNumber), 0x01A2B3C4) << alias;
        EXPECT_EQ(int32Attribute(vi, kDeviceId), 0x5A31) << alias;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    }
    // Two spellings of one address: bus 3, device 14, function 1. The serial number and device id
    // differ from the first module's, so opening the wrong module would show.
    for (const char* descriptor : {kSecondDescriptor, "PXI0::3-14.1::INSTR"}) {
        const ViSession vi = openSession(descriptor);
        EXPECT_EQ(int32Attribute(vi, kSerialNumber), 0x5A320002) << descriptor;
        EXPECT_EQ(int32Attribute(vi, kDeviceId), 0x5A32) << descriptor;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    }
    // remoteCallCount asks about the first module's node, so this covers the three alias sessions
    // and not the two opened by descriptor.
    EXPECT_EQ(remoteCallCount(), 0u) << "the identity is not asked of the module";

    ViSession vi = 0;
    EXPECT_EQ(tamsa_init("NoSuchRouter", VI_FALSE, VI_FALSE, &vi), tamsaerr_deviceNotFound);
    // The count is back at zero after five closed sessions and one failed init, so neither path
    // leaves a route session behind.
    EXPECT_EQ(routes.openSessionCount(), 0u);
}

TEST_F(Pxie220tSession, ReadingsComeFromTheModulesRegistersAndStorage) {
    const ViSession vi = openSession(kAlias);
    char driver[256] = {}, firmware[256] = {};
    ASSERT_EQ(tamsa_revision_query(vi, driver, firmware), VI_SUCCESS);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_STREQ(firmware, "06/15/24 13:00");

    // Raw 230 (1/1024 V) is a thermistor ratio of 1.00074, between the
    // table's 1.0 at 25 °C and 1.294 at 20 °C: 24.9874 °C.
    ViReal64 now = 0.0, calibrated = 0.0;
    ASSERT_EQ(tamsa_ReadCurrentTemperature(vi, &now), VI_SUCCESS);
    ASSERT_EQ(tamsa_GetExtCalLastTemp(vi, &calibrated), VI_SUCCESS);
    EXPECT_NEAR(now, 24.9874, 1e-4);
    // Exact equality holds because both values are converted from the same raw reading, which has
    // not changed between the two calls.
    EXPECT_EQ(calibrated, now);
    setReg(0x20011f, 0, 512);
    ASSERT_EQ(tamsa_ReadCurrentTemperature(vi, &now), VI_SUCCESS);
    EXPECT_LT(now, calibrated) << "a higher reading is a smaller resistance, a warmer board";
    EXPECT_EQ(tamsa_ReadCurrentTemperature(vi, nullptr), tamsaerr_invParameter);

    ViInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0;
    ASSERT_EQ(tamsa_GetExtCalLastDateAndTime(vi, &year, &month, &day, &hour, &minute), VI_SUCCESS);
    EXPECT_EQ((std::vector<ViInt32>{year, month, day, hour, minute}), (std::vector<ViInt32>{2024, 6, 15, 13, 45}));

    // base64 of the SHA-256 of the twelve words, little-endian, cut to 43.
    EXPECT_EQ(stringAttribute(vi, kCalibrationDigest), "Lu8ulZUh/aXxvAgSWe6i12xPxYTZZPxnyqyeB+9Ifi4");
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, RoutesAreMadeAndRemovedInTheRouteManager) {
    const ViSession vi = openSession(kAlias);
    ASSERT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI0", "PXI_Trig0", "", 0, 0), VI_SUCCESS);
    // The last two arguments are the inversion and the clock edge: 1 and 1 come back below as
    // inversionNeeded=true and SyncEdge=Falling. The empty sync clock of the other trigger routes
    // leaves the destination modifiers out altogether.
    ASSERT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI1", "PXI_Trig1", "SyncClkDivided1", 1, 1), VI_SUCCESS);
    ASSERT_EQ(tamsa_ConnectClkTerminals(vi, "Oscillator", "PFI2"), VI_SUCCESS);
    ASSERT_EQ(tamsa_ConnectSWTrigToTerminal(vi, "GlobalSoftwareTrigger", "PXI_Trig2", "", 0, 0, 0.0), VI_SUCCESS);
    // The route manager knows terminals by their device-qualified names, so the bare PFI2 given
    // above is looked up as /Router/PFI2. One session handle holds the trigger, clock and
    // software-trigger routes alike.
    for (const char* held : {"/Router/PXI_Trig0", "/Router/PXI_Trig1", "/Router/PFI2", "/Router/PXI_Trig2"})
        EXPECT_EQ(routes.terminalHeldBy(held), kFirstSession) << held;
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PFI0", "/Router/PXI_Trig0"), kTrigger);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PFI1", "/Router/PXI_Trig1"),
              kInvertedTrigger + "; destinationRequiredModifiers{SyncClk=SyncClkDivided1,SyncEdge=Falling}");
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/Oscillator", "/Router/PFI2"), kClock);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/GlobalSoftwareTrigger", "/Router/PXI_Trig2"), kTrigger);

    // The calls run here, in the order listed, while the array is initialised; the loop below
    // merely compares the stored statuses. The route count after it therefore covers the whole
    // list: the four routes made above and nothing from a refused call.
    const struct {
        const char* what;
        ViStatus status;
        ViStatus expected;
    } rejected[] = {
        {"a destination another route drives", tamsa_ConnectTrigTerminals(vi, "PFI3", "PXI_Trig0", "", 0, 0),
         tamsaerr_destTerminalInUse},
        {"a source-only destination", tamsa_ConnectTrigTerminals(vi, "PFI3", "PXI_Clk10", "", 0, 0),
         tamsaerr_destTerminalInvalid},
        {"no source", tamsa_ConnectTrigTerminals(vi, nullptr, "PXI_Trig5", "", 0, 0), tamsaerr_terminalInvalid},
        {"invert 2", tamsa_ConnectTrigTerminals(vi, "PFI3", "PXI_Trig5", "", 2, 0), tamsaerr_invParameter},
        {"a software-trigger delay", tamsa_ConnectSWTrigToTerminal(vi, "GlobalSoftwareTrigger", "PFI3", "", 0, 0, 0.5),
         tamsaerr_invParameter},
        {"a software trigger from another source", tamsa_ConnectSWTrigToTerminal(vi, "PFI0", "PFI3", "", 0, 0, 0.0),
         tamsaerr_srcTerminalInvalid},
        {"firing another source", tamsa_SendSoftwareTrigger(vi, "PFI0"), tamsaerr_srcTerminalInvalid},
    };
    for (const auto& r : rejected) EXPECT_EQ(r.status, r.expected) << r.what;
    EXPECT_EQ(routes.routeCount(), 4u);
    // Firing PFI0 was refused before it reached the module, so its count of software triggers is
    // still 0. The second of the two valid firings below shows that the terminal name is matched
    // without regard to case.
    EXPECT_EQ(reg(0x200116), 0u);

    ASSERT_EQ(tamsa_SendSoftwareTrigger(vi, "GlobalSoftwareTrigger"), VI_SUCCESS);
    ASSERT_EQ(tamsa_SendSoftwareTrigger(vi, "globalsoftwaretrigger"), VI_SUCCESS);
    EXPECT_EQ(reg(0x200116), 2u);

    ASSERT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI0", "PXI_Trig0"), VI_SUCCESS);
    EXPECT_EQ(routes.terminalHeldBy("/Router/PXI_Trig0"), 0u);
    EXPECT_EQ(routes.routeCount(), 3u);
    // AllConnected stands for whichever terminal is at the other end: here it finds the source
    // PFI1, and in the clock call below the destination PFI2. Together with the software trigger's
    // removal this takes the count from 3 to 0.
    ASSERT_EQ(tamsa_DisconnectTrigTerminals(vi, "AllConnected", "PXI_Trig1"), VI_SUCCESS);
    ASSERT_EQ(tamsa_DisconnectClkTerminals(vi, "Oscillator", "AllConnected"), VI_SUCCESS);
    ASSERT_EQ(tamsa_DisconnectSWTrigFromTerminal(vi, "GlobalSoftwareTrigger", "PXI_Trig2"), VI_SUCCESS);
    EXPECT_EQ(routes.routeCount(), 0u);
    // The destination is free for another source now.
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI3", "PXI_Trig0", "", 0, 0), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// The machine holds the router alone: a terminal of a device it does not
// have is none the route manager can route, and never the router's own.
TEST_F(Pxie220tSession, TerminalsOfDevicesTheMachineLacksAreRefused) {
    const ViSession vi = openSession(kAlias);
    const struct {
        const char* source;
        const char* destination;
    } refused[] = {
        {"PFI1", "/Dev1/PFI0"},
        {"PFI1", "/Nothing/PFI0"},
        {"/Nothing/PFI0", "PFI1"},
        {"/Dev1/PFI0", "/Router/PXI_Trig0"},
    };
    // The second round repeats the same pairs, so a first refusal that left a route or a half-made
    // entry behind would show as a different status.
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto& r : refused) {
            EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, r.source, r.destination, "", 0, 0), tamsaerr_terminalInvalid)
                << r.source << " -> " << r.destination;
        }
    }
    EXPECT_EQ(tamsa_ConnectClkTerminals(vi, "ClkIn", "/Nothing/ClkOut"), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_ConnectClkTerminals(vi, "Bogus", "ClkOut"), tamsaerr_terminalInvalid);
    // Disconnecting checks the terminal names too: an unknown device is an error here, not a route
    // that happens to be absent.
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI1", "/Dev1/PFI0"), tamsaerr_terminalInvalid);
    EXPECT_EQ(routes.routeCount(), 0u);
    // The router's own PFI0 is free.
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI1", "PFI0", "", 0, 0), VI_SUCCESS);
    EXPECT_EQ(routes.terminalHeldBy("/Router/PFI0"), kFirstSession);

    // Once the manager knows a 410 aliased Dev1, its PFI0 is routed.
    routes.addDevice("Dev1", "410");
    // This destination was refused several times above. A session that remembered the device as
    // missing would fail here, although the manager has since learned of it.
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI2", "/Dev1/PFI0", "", 0, 0), VI_SUCCESS);
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI3", "/Dev1/PFI0", "", 0, 0), tamsaerr_destTerminalInUse);
    // A known device does not make every name on it valid, so PFI3 of the 410 is still refused.
    // The two routes counted next are those to the router's PFI0 and to Dev1's PFI0.
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI3", "/Dev1/PFI3", "", 0, 0), tamsaerr_terminalInvalid);
    EXPECT_EQ(routes.routeCount(), 2u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, ClockGenerationSendsTheImageOfEachPath) {
    const ViSession vi = openSession(kAlias);
    // Returns the status unchecked, so the same helper serves the accepted and the refused
    // frequencies.
    const auto setFrequency = [&](double hz) { return tamsa_SetAttributeViReal64(vi, "", kClockGenerationFrequency, hz); };

    // 1 Hz: FPGA path, the DDS at 2^23 Hz x 32 = 268435456 Hz, divided by
    // 32 and by 2^23.
    ASSERT_EQ(setFrequency(1.0), VI_SUCCESS);
    Image sent = image();
    // The select value has one bit per path: 8 for the FPGA, 4 for the DDS, 2 for the halved PLL,
    // 1 for the PLL alone, and 0 when stopped.
    EXPECT_EQ(sent.pathSelect, 8u);
    // The word is the DDS frequency as a fraction of 800 MHz, scaled by 2^48: 268435456 /
    // 800000000 = 0.33554432, which gives 94447329657392.9. The fraction is dropped, not rounded
    // up.
    EXPECT_EQ(sent.tuningWord(), 94447329657392u);
    EXPECT_EQ((std::vector<uint64_t>{sent.postDividerOn(), sent.postDividerValue(), sent.fpgaDivider(),
                                     sent.pllUsed(), sent.fpgaPath()}),
              (std::vector<uint64_t>{1, 32, 8388608, 0, 1}));
    // Dropping 0.9 of a tuning step shifts the result by about one part in 10^14, well inside the
    // tolerance but enough to rule out an exact comparison.
    EXPECT_NEAR(real64Attribute(vi, kClockGenerationFrequency), 1.0, 1e-12);

    // 10 MHz: the DDS at 300 MHz, post-divider 30.
    ASSERT_EQ(setFrequency(10e6), VI_SUCCESS);
    sent = image();
    EXPECT_EQ(sent.pathSelect, 4u);
    EXPECT_EQ(sent.tuningWord(), 105553116266496u);  // 0.375 x 2^48
    EXPECT_EQ((std::vector<uint64_t>{sent.postDividerOn(), sent.postDividerValue(), sent.fpgaDivider(),
                                     sent.pllUsed(), sent.fpgaPath()}),
              (std::vector<uint64_t>{1, 30, 0, 0, 0}));
    // Here the comparison can be exact: 300 / 800 = 0.375 is a whole number of 2^-48 steps, so the
    // readback loses nothing.
    EXPECT_EQ(real64Attribute(vi, kClockGenerationFrequency), 10e6);

    // 400 MHz: the PLL at 1.6 GHz, halved, post-divider 2.
    ASSERT_EQ(setFrequency(400e6), VI_SUCCESS);
    sent = image();
    EXPECT_EQ(sent.pathSelect, 2u);
    // 1.6 GHz halved is 800 MHz, and the post-divider of 2 brings it to 400 MHz.
    EXPECT_EQ((std::vector<uint64_t>{sent.pllUsed(), sent.pllHalved(), sent.postDividerOn(), sent.postDividerValue()}),
              (std::vector<uint64_t>{1, 1, 1, 2}));
    EXPECT_NEAR(real64Attribute(vi, kClockGenerationFrequency), 400e6, 1.0);

    // 1.5 GHz: the PLL alone.
    ASSERT_EQ(setFrequency(1.5e9), VI_SUCCESS);
    sent = image();
    EXPECT_EQ(sent.pathSelect, 1u);
    // With the post-divider off its value is still 1, not 0; the stop image below keeps the same
    // 1.
    EXPECT_EQ((std::vector<uint64_t>{sent.pllUsed(), sent.pllHalved(), sent.postDividerOn(), sent.postDividerValue()}),
              (std::vector<uint64_t>{1, 0, 0, 1}));
    EXPECT_NEAR(real64Attribute(vi, kClockGenerationFrequency), 1.5e9, 1.0);

    // 0 stops the clock: every byte 0 but the post-divider's 1.
    ASSERT_EQ(setFrequency(0.0), VI_SUCCESS);
    sent = image();
    std::vector<uint8_t> stop(32, 0);
    // Byte 9 is the field that Image::postDividerValue reads.
    stop[9] = 1;
    EXPECT_EQ(sent.bytes, stop);
    EXPECT_EQ(sent.pathSelect, 0u);
    EXPECT_EQ(real64Attribute(vi, kClockGenerationFrequency), 0.0);

    // Zero is the stop command and not the low end of a continuous range: 0.5 is refused although
    // 0 and 1.0 are accepted. The next line is 1 Hz above 2 GHz.
    EXPECT_EQ(setFrequency(0.5), tamsaerr_invParameter);
    EXPECT_EQ(setFrequency(2000000001.0), tamsaerr_invParameter);
    // Covers the refused settings as well as the accepted ones: neither may leave a privilege
    // held, or other users of the module would be kept out.
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, TheReducedRangeMovesTheDdsLimitAndTheDdsSyncClockLimitsTheFrequency) {
    const ViSession vi = openSession(kAlias);
    const auto setFrequency = [&](double hz) { return tamsa_SetAttributeViReal64(vi, "", kClockGenerationFrequency, hz); };

    // 280 MHz is the higher of the two frequencies tried, yet it needs no PLL. When 270 MHz takes
    // the PLL further down, the change can only come from the reduced range.
    ASSERT_EQ(setFrequency(280e6), VI_SUCCESS);
    EXPECT_EQ(image().pllUsed(), 0u) << "280 MHz comes from the DDS alone";
    ASSERT_EQ(tamsa_SetAttributeViBoolean(vi, "", kReducedDdsRange, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(reg(0x200403), 1u);
    EXPECT_EQ(booleanAttribute(vi, kReducedDdsRange), 1);
    ASSERT_EQ(setFrequency(270e6), VI_SUCCESS);
    EXPECT_EQ(image().pllUsed(), 1u) << "above 250 MHz the reduced range takes the PLL";

    // The DDS as a sync-clock source only while it runs at 200 MHz or less.
    ASSERT_EQ(setFrequency(10e6), VI_SUCCESS);
    ASSERT_EQ(tamsa_SetAttributeViString(vi, "", kFrontSyncClockSource, "DDS"), VI_SUCCESS);
    EXPECT_EQ(stringAttribute(vi, kFrontSyncClockSource), "DDS");
    EXPECT_EQ(reg(0x200104, 0), 123u);
    // Both refusals protect the front sync clock, which now runs from the DDS: 250 MHz is above
    // the 200 MHz limit, and 0 would stop it. The readback of 10 MHz shows that the check comes
    // before the write.
    EXPECT_EQ(setFrequency(250e6), tamsaerr_ddsSyncClkComboInvalid);
    EXPECT_EQ(setFrequency(0.0), tamsaerr_ddsSyncClkComboInvalid);
    EXPECT_EQ(real64Attribute(vi, kClockGenerationFrequency), 10e6) << "nothing was written";
    // The limit itself is allowed.
    EXPECT_EQ(setFrequency(200e6), VI_SUCCESS);

    // The sync clock has to leave the DDS first; the same setting of 0 was refused a few lines
    // above while the DDS was its source.
    ASSERT_EQ(tamsa_SetAttributeViString(vi, "", kFrontSyncClockSource, "PXI_Clk10"), VI_SUCCESS);
    ASSERT_EQ(setFrequency(0.0), VI_SUCCESS);
    // The same rule from the other side: here the frequency is fixed and the source is being
    // changed. The refused change leaves the rear source at PXI_Clk10.
    EXPECT_EQ(tamsa_SetAttributeViString(vi, "", kRearSyncClockSource, "DDS"), tamsaerr_ddsSyncClkComboInvalid)
        << "a stopped DDS cannot drive a sync clock";
    EXPECT_EQ(stringAttribute(vi, kRearSyncClockSource), "PXI_Clk10");
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, AttributesReachTheRoutersRegisters) {
    const ViSession vi = openSession(kAlias);
    // DACs: 1.0 V is code 67 of 255 over 3.825 V; 2.048 V code 32768 of
    // 65535 over 4.096 V.
    ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", kDac0Voltage, 1.0), VI_SUCCESS);
    // 1.0 / 3.825 x 255 = 66.67, rounded to the nearest code.
    EXPECT_EQ(reg(0x200406), 67u);
    ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", kDac2Voltage, 2.048), VI_SUCCESS);
    // 2.048 / 4.096 x 65535 = 32767.5, which rounds up to 32768. The readback is computed from
    // that code, 32768 x 4.096 / 65535, and so is slightly above the voltage that was set.
    EXPECT_EQ(reg(0x20011e, 2), 32768u);
    EXPECT_EQ(real64Attribute(vi, kDac2Voltage), 2.0480312504768445);
    // The code is put straight into the module, past the driver, so the full-scale 4.096 V read
    // next must come from the register and not from a value the session kept.
    setReg(0x20011e, 3, 65535);
    EXPECT_EQ(real64Attribute(vi, kOscillatorVoltage), 4.096);
    // Voltages outside 0 to 3.825 V are refused, not clamped: the register still holds the 67
    // written above.
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, "", kDac0Voltage, 3.84), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, "", kDac0Voltage, -0.1), tamsaerr_invParameter);
    EXPECT_EQ(reg(0x200406), 67u);

    // PFI levels in millivolts on their terminal (PFI1 is 11).
    ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", kPfi1Level, 1.2345), VI_SUCCESS);
    // 1.2345 V is 1234.5 mV; the register holds whole millivolts, so 1234 is stored and 1.234 is
    // read back.
    EXPECT_EQ(reg(0x200102, 11), 1234u);
    EXPECT_EQ(real64Attribute(vi, kPfi1Level), 1.234);
    ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", kPfi1Level, -1.0), VI_SUCCESS);
    // Negative levels are stored in two's complement: 2^32 - 1000 = 4294966296.
    EXPECT_EQ(reg(0x200102, 11), 4294966296u);
    // NaN compares false with everything, so a range check of the form "below minimum or above
    // maximum" would let it through. It has to be refused explicitly, with the earlier level left
    // in place.
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, "", kPfi1Level, std::numeric_limits<double>::quiet_NaN()),
              tamsaerr_invParameter);
    EXPECT_EQ(reg(0x200102, 11), 4294966296u);

    // Any non-zero boolean is stored as 1, so the 3 given here is read back as 1. Index 14 is
    // PFI4, following PFI1 at 11.
    ASSERT_EQ(tamsa_SetAttributeViBoolean(vi, "", kPfi4Flag, 3), VI_SUCCESS);
    EXPECT_EQ(reg(0x20011b, 14), 1u);
    EXPECT_EQ(booleanAttribute(vi, kPfi4Flag), 1);
    ASSERT_EQ(tamsa_SetAttributeViBoolean(vi, "", k1150505, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(reg(0x20010c), 0u) << "the device keeps the inverse";

    ASSERT_EQ(tamsa_SetAttributeViString(vi, "", kCounterResetTerminal, "PXI_Trig2"), VI_SUCCESS);
    // The register holds a terminal code, 4 for PXI_Trig2; reading the attribute turns the code
    // back into the name.
    EXPECT_EQ(reg(0x200123), 4u);
    EXPECT_EQ(stringAttribute(vi, kCounterResetTerminal), "PXI_Trig2");

    // A sync clock from the oscillator: routed to the internal sync-clock
    // terminal, then selected in the register.
    ASSERT_EQ(tamsa_SetAttributeViString(vi, "", kRearSyncClockSource, "Oscillator"), VI_SUCCESS);
    // Index 1 of this register is the rear sync clock and index 0 the front one; 124 is the
    // oscillator's code.
    EXPECT_EQ(reg(0x200104, 1), 124u);
    EXPECT_EQ(stringAttribute(vi, kRearSyncClockSource), "Oscillator");
    EXPECT_EQ(routes.terminalHeldBy("/Router/_RearSyncClk"), kFirstSession);

    ASSERT_EQ(tamsa_SetAttributeViInt32(vi, "", k1150202, -1), VI_SUCCESS);
    // The signed value keeps its bit pattern in the unsigned register, so -1 appears as 0xFFFFFFFF
    // and is read back as -1.
    EXPECT_EQ(reg(0x200106), 0xFFFFFFFFu);
    EXPECT_EQ(int32Attribute(vi, k1150202), -1);
    ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", k1150500, -1.0), VI_SUCCESS);
    EXPECT_EQ(reg(0x200117), 4294967295u);
    // Converting a double that the integer type cannot hold is undefined in C++, so 1e300 must be
    // refused before the conversion. The register keeps the -1 from above.
    EXPECT_EQ(tamsa_SetAttributeViReal64(vi, "", k1150500, 1e300), tamsaerr_invParameter);
    EXPECT_EQ(reg(0x200117), 4294967295u);

    // Two different refusals: attribute 1150000 is reported as read-only, while setting the serial
    // number is reported as not supported, although reading it works.
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "", 1150000, 1), tamsaerr_attrReadonly);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "", kSerialNumber, 1), tamsaerr_nsupAttr);
    ViBoolean flag = 0;
    EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, "", 1150503, &flag), tamsaerr_nsupAttr);
    EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, "", 1150504, &flag), VI_SUCCESS);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, ResetRunsBetweenTheRouteLibrarysInitiateAndComplete) {
    const ViSession vi = openSession(kAlias);
    ASSERT_EQ(tamsa_reset(vi), VI_SUCCESS);
    // The register reads as the number of board resets carried out, which is why it stays at 1
    // through both failures below.
    EXPECT_EQ(reg(0x200201), 1u);
    EXPECT_EQ(routes.deviceResetCount("Router"), 1u);
    EXPECT_TRUE(noPrivilegeHeld());

    // A failed initiate: the board is not reset.
    routes.injectFailure("initiateDeviceReset", -89140);
    // The route library's own code, -89140, is translated into a driver status and does not reach
    // the caller. The single completion counted below belongs to the first reset.
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_rsrcUnavailable);
    EXPECT_EQ(reg(0x200201), 1u);
    EXPECT_EQ(routes.callsTo("completeDeviceReset"), 1u);
    EXPECT_TRUE(noPrivilegeHeld());

    // A failed board reset: the route library's reset is not completed.
    failCall(0x200201, 0, static_cast<int32_t>(0xBFFA401F));
    // A status from the module is handed to the caller unchanged, unlike the route library's code
    // above.
    EXPECT_EQ(tamsa_reset(vi), static_cast<ViStatus>(0xBFFA401F));
    // Three initiates: the good reset, the one that was made to fail, which is counted too, and
    // this one. The completion count stays at 1.
    EXPECT_EQ(routes.callsTo("initiateDeviceReset"), 3u);
    EXPECT_EQ(routes.callsTo("completeDeviceReset"), 1u);
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(routes.openSessionCount(), 1u) << "only the immediate route session is left";
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(routes.openSessionCount(), 0u);
}

TEST_F(Pxie220tSession, InitWithResetResetsTheModuleBeforeTheHandleIsHanded) {
    const ViSession vi = openSession(kAlias, VI_TRUE);
    EXPECT_EQ(reg(0x200201), 1u);
    EXPECT_EQ(routes.deviceResetCount("Router"), 1u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);

    // With an errno given, the call itself fails instead of returning a module status, and EIO
    // surfaces as 0xBFFA406F. The reset and completion counts checked below are still those of the
    // first init.
    failCall(0x200201, EIO, 0);
    ViSession failed = 0;
    EXPECT_EQ(tamsa_init(kAlias, VI_FALSE, VI_TRUE, &failed), static_cast<ViStatus>(0xBFFA406F));
    EXPECT_EQ(reg(0x200201), 1u);
    EXPECT_EQ(routes.callsTo("completeDeviceReset"), 1u);
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(routes.openSessionCount(), 0u) << "the session that failed its reset is gone";
}

// The route a sync-clock source change makes to the internal terminal.
const std::string kSyncClockRoute = "lifetime=1; constraints{inversionNeeded=false}";

TEST_F(Pxie220tSession, AfterAResetTheSyncClockRoutesAgreeWithTheModule) {
    const ViSession vi = openSession(kAlias);
    const auto setFront = [&](const char* source) {
        return tamsa_SetAttributeViString(vi, "", kFrontSyncClockSource, source);
    };
    ASSERT_EQ(setFront("Oscillator"), VI_SUCCESS);
    EXPECT_EQ(reg(0x200104, 0), 124u);
    ASSERT_EQ(tamsa_reset(vi), VI_SUCCESS);
    // The reset puts the register back to PXI_Clk10, but no route to the internal terminal goes
    // with it. The next source change therefore starts with no old route to remove and must still
    // succeed.
    EXPECT_EQ(stringAttribute(vi, kFrontSyncClockSource), "PXI_Clk10");
    EXPECT_EQ(routes.terminalHeldBy("/Router/_FrontSyncClk"), 0u) << "the Oscillator's route went with the reset";

    EXPECT_EQ(setFront("PXIe_Clk100"), VI_SUCCESS);
    EXPECT_EQ(reg(0x200104, 0), 122u);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PXIe_Clk100", "/Router/_FrontSyncClk"), kSyncClockRoute);
    // PXI_Clk10 chosen explicitly does get a route, unlike the same source after a reset. The
    // route from PXIe_Clk100 must be gone afterwards, because the internal terminal takes one
    // source at a time.
    EXPECT_EQ(setFront("PXI_Clk10"), VI_SUCCESS);
    EXPECT_EQ(reg(0x200104, 0), 121u);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PXI_Clk10", "/Router/_FrontSyncClk"), kSyncClockRoute);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PXIe_Clk100", "/Router/_FrontSyncClk"), "<no route>");
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/Oscillator", "/Router/_FrontSyncClk"), "<no route>");
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, AfterInitWithResetTheFirstSyncClockChangeRemovesNoRoute) {
    // A session before leaves the rear sync clock on the oscillator; its
    // route ends with it.
    const ViSession before = openSession(kAlias);
    ASSERT_EQ(tamsa_SetAttributeViString(before, "", kRearSyncClockSource, "Oscillator"), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(before), VI_SUCCESS);
    // The register outlives the session while the route does not, so the module still names the
    // oscillator with no route behind it.
    EXPECT_EQ(reg(0x200104, 1), 124u);

    // From here on, removing a route that does not exist is an error. If the new session took the
    // oscillator setting it found as proof of a route and tried to remove it, the change to ClkIn
    // would fail.
    routes.setStrictRemoval(true);
    const ViSession vi = openSession(kAlias, VI_TRUE);
    EXPECT_EQ(stringAttribute(vi, kRearSyncClockSource), "PXI_Clk10");
    EXPECT_EQ(tamsa_SetAttributeViString(vi, "", kRearSyncClockSource, "ClkIn"), VI_SUCCESS);
    EXPECT_EQ(reg(0x200104, 1), 115u);
    // The handle is asked of the manager because kFirstSession belonged to the session closed
    // above, so this session's routes are under another one.
    const uint64_t holder = routes.terminalHeldBy("/Router/_RearSyncClk");
    EXPECT_NE(holder, 0u);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/ClkIn", "/Router/_RearSyncClk", holder), kSyncClockRoute);
    EXPECT_EQ(tamsa_SetAttributeViString(vi, "", kRearSyncClockSource, "PXIe_Clk100"), VI_SUCCESS);
    EXPECT_EQ(routes.immediateRouteAttributes("/Router/PXIe_Clk100", "/Router/_RearSyncClk", holder),
              kSyncClockRoute);
    // The route from ClkIn was replaced, not added to; strict removal also shows that the route
    // taken away really existed.
    EXPECT_EQ(routes.routeCount(holder), 1u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, APrivilegeReleaseThatFailsIsReportedWhileTheModuleStaysLocked) {
    const ViSession vi = openSession(kAlias);
    const ViSession other = openSession(kAlias);
    // In the default mode the second session's write would wait for a privilege that the first one
    // never gives back, and the case would hang. With EBUSY it fails at once.
    privilegeMode(EBUSY);
    constexpr ViStatus kReleaseError = static_cast<ViStatus>(0xBFFA4046);
    // The release and its retry.
    failCall(0x200302, 0, kReleaseError, 0, 2);
    // Both injected failures are used up by this call, the release and its retry. The caller gets
    // the release's error even though the value was written, so an error here does not mean that
    // the register is unchanged.
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "", k1150202, 5), kReleaseError);
    EXPECT_EQ(reg(0x200106), 5u) << "the write itself was made";
    EXPECT_EQ(reg(0x200301, 0), 1u) << "privilege 0 is still held";
    EXPECT_EQ(tamsa_SetAttributeViInt32(other, "", k1150202, 6), tamsaerr_rsrcUnavailable);
    // Closing still succeeds with the privilege held, and ends the hold: the write that was
    // refused to the other session now goes through.
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_SetAttributeViInt32(other, "", k1150202, 6), VI_SUCCESS) << "the hold ended with the session";
    EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
}

TEST_F(Pxie220tSession, FrequencyMeasurementAnswersFromTheRoutersCounter) {
    const ViSession vi = openSession(kAlias);
    // The router counts a 12345 Hz signal for the 10^8 ticks asked.
    setMeasurement(12345.0, 0, 0, 0);
    ViReal64 actual = 0, frequency = 0, error = 0;
    ASSERT_EQ(tamsa_MeasureFrequency(vi, "PFI0", 1.0, &actual, &frequency, &error), VI_SUCCESS);
    EXPECT_EQ(actual, 1.0);
    EXPECT_EQ(frequency, 12345.0);
    // The expected error is the frequency divided by one more than the 10^8 ticks, about 0.000123
    // Hz.
    EXPECT_DOUBLE_EQ(error, 12345.0 / (1.0 + 100000000.0));

    // A fixed answer: 500 edges in 0.5 s.
    setMeasurement(0, 500, 50000000, 0);
    // 50000000 ticks at 10^8 per second are 0.5 s, and 500 edges in that time make 1000 Hz. The
    // time reported is the one the counter measured, not the 1.0 s asked for, with or without
    // decimation.
    for (const ViUInt32 decimation : {0u, 1000u}) {
        // Clearing the outputs keeps the previous round's values from passing for this round's
        // answer.
        actual = frequency = error = 0;
        ASSERT_EQ(tamsa_MeasureFrequencyEx(vi, "PFI0", 1.0, decimation, &actual, &frequency, &error), VI_SUCCESS);
        EXPECT_EQ(actual, 0.5) << decimation;
        EXPECT_EQ(frequency, 1000.0) << decimation;
    }
    // An unknown terminal is an invalid parameter here, whereas the connect calls report an
    // invalid terminal.
    EXPECT_EQ(tamsa_MeasureFrequency(vi, "Bogus", 1.0, &actual, &frequency, &error), tamsaerr_invParameter);
    // Each measurement's route lived in a route session of its own.
    EXPECT_EQ(routes.openSessionCount(), 1u);
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, WhatTheModuleDoesNotOfferIsNotSupported) {
    const ViSession vi = openSession(kAlias);
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), tamsaerr_featureNotSupported);
    char source[256] = {}, syncClock[256] = {};
    ViInt32 invert = 0, edge = 0;
    // PXI_Trig0 is a terminal the connect calls accept, so the refusal is about the query and not
    // about the name.
    EXPECT_EQ(tamsa_GetTrigTerminalConnectionInfo(vi, "PXI_Trig0", source, syncClock, &invert, &edge),
              tamsaerr_featureNotSupported);
    EXPECT_EQ(tamsa_GetClkTerminalConnectionInfo(vi, "PXI_Trig0", source), tamsaerr_featureNotSupported);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Pxie220tSession, CloseEndsTheImmediateRouteSession) {
    const ViSession first = openSession(kAlias);
    const ViSession second = openSession(kSecondDescriptor);
    // Each open session has an immediate route session of its own, including the one on the second
    // module, which has no routes yet.
    EXPECT_EQ(routes.openSessionCount(), 2u);
    ASSERT_EQ(tamsa_ConnectTrigTerminals(first, "PFI0", "PXI_Trig0", "", 0, 0), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(first), VI_SUCCESS);
    // Closing the first session must leave the second one's route session alone, so the count
    // drops by exactly one.
    EXPECT_EQ(routes.openSessionCount(), 1u);
    EXPECT_EQ(routes.terminalHeldBy("/Router/PXI_Trig0"), 0u) << "the closed session's routes went with it";
    EXPECT_EQ(tamsa_close(second), VI_SUCCESS);
    EXPECT_EQ(routes.openSessionCount(), 0u);
    EXPECT_EQ(tamsa_close(first), VI_SUCCESS) << "closing an unknown handle succeeds";
}

}  // namespace
