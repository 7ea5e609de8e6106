// The attributes of a 410H through libtamsa.so.1: its device id, and the
// star lines it lacks.
#include <gtest/gtest.h>

#include "AttributesMachine.h"

namespace {

using namespace pxi410e2e;

using Pxi410HAttributes = AttributesMachine;

// The star lines are refused in each spelling tried here, lower case and with the /Dev1/ prefix
// included, and by attributes, PPS, triggers, clocks and frequency measurement alike. PXI_Trig3
// still takes a buffer size, so the refusal concerns the star lines and not backplane names at
// large.
TEST_F(Pxi410HAttributes, TheStarLinesAreNoTerminalsOfThe410H)
{
    const ViSession vi = open();
    EXPECT_EQ(int32(vi, nullptr, kDeviceId), 0x5B52);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, nullptr, kDeviceId, 0x5B51), tamsaerr_attrReadonly);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "pxi_star3", kBufferSize, 7), tamsaerr_terminalInvalid);
    ViInt32 size = 0;
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "PXI_Star3", kBufferSize, &size), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_SetAttributeViInt32(vi, "PXI_Trig3", kBufferSize, 7), VI_SUCCESS);
    EXPECT_EQ(int32(vi, "PXI_Trig3", kBufferSize), 7);
    // Emptied here so that writes() shows only what the PPS call sends. The terminal must be
    // refused before the first write, or a bad name would disturb the reference in use.
    client.clearCallLog();
    EXPECT_EQ(tamsa_SetTimeReferencePPS(vi, "PXI_Star3", VI_FALSE, 0, 0, 0), tamsaerr_terminalInvalid);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(tamsa_EnableTimeStampTrigger(vi, "PXI_Star3", 0), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_CreateClock(vi, "/Dev1/PXI_Star0", 10, 10, 0, 0, 0, 0, 0, 0), tamsaerr_terminalInvalid);
    ViReal64 duration = 0, frequency = 0, error = 0;
    EXPECT_EQ(tamsa_MeasureFrequency(vi, "pxi_star12", 0.5, &duration, &frequency, &error), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "PXI_Star3", kAvailableTimestamps, &size), tamsaerr_terminalInvalid);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

}  // namespace
