// The time-reference session through the C API, over the client-library
// stand-in and its service model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tamsa.h>

#include "tidex/SimClient.h"

namespace {

constexpr ViStatus kOverflow = static_cast<ViStatus>(0xBFFA4019u);
constexpr ViStatus kAttrNotFound = static_cast<ViStatus>(0xBFFA406Eu);
constexpr ViStatus kInternalSoftware = static_cast<ViStatus>(0xBFFA4005u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA4003u);
constexpr ViStatus kInvParameter = static_cast<ViStatus>(0xBFFF0078u);

class TidexApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok());
        sim.reset();
        sim.setLogging(true);
    }

    ViSession open(const char* name = "system", ViBoolean reset = VI_FALSE) {
        ViSession vi = 0;
        // A function that returns a value cannot use a fatal assertion, so after a failed open the
        // test goes on with whatever handle was left.
        EXPECT_EQ(tamsa_init(name, VI_FALSE, reset, &vi), VI_SUCCESS) << name;
        return vi;
    }

    // A scenario whose service reports this epoch offset member.
    void offsetMember(const std::string& member) {
        // The member is spliced in as raw JSON, so the caller supplies its quotes, and its four
        // open braces are closed by the four that follow. A failure returns from this helper only,
        // not from the calling test.
        ASSERT_EQ(sim.loadScenario(R"({"devices":{"system":{"attributes":{)" + member + "}}}}"), 0) << member;
    }

    tidextest::SimClient sim;
};

TEST_F(TidexApiTest, SystemAndLocalSyncNamesOpenAClientSessionEach) {
    const char* names[] = {"system", "SYSTEM", "sync://localhost/system", "sync://127.0.0.1/system"};
    ViSession handles[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = open(names[i]);
        EXPECT_NE(handles[i], 0u);
    }
    EXPECT_EQ(sim.liveHandles(), 4);
    EXPECT_EQ(sim.countCalls("qxtdmapi_initialize(\"system\")"), 4);
    for (ViSession vi : handles)
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(sim.liveHandles(), 0);
    EXPECT_EQ(sim.finalizeCount(), 4);
}

TEST_F(TidexApiTest, CloseFinalizesTheClientHandleExactlyOnce) {
    ViSession first = open();
    ViSession second = open("sync://localhost/system");
    EXPECT_EQ(tamsa_close(first), VI_SUCCESS);
    EXPECT_EQ(sim.finalizeCount(), 1);
    // Closing again reports success but must not reach the client, so the count stays at 1.
    EXPECT_EQ(tamsa_close(first), VI_SUCCESS);
    EXPECT_EQ(sim.finalizeCount(), 1);
    // The other session keeps working on its own handle.
    EXPECT_EQ(tamsa_PersistConfig(second), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(second), VI_SUCCESS);
    EXPECT_EQ(sim.finalizeCount(), 2);
    EXPECT_EQ(sim.countCalls("qxtdmapi_finalize("), 2);
}

TEST_F(TidexApiTest, TimeReferenceNamesWithTheSizeQuery) {
    ViSession vi = open();
    const std::string expected = "IEEE 1588-2008_1,GPS_1,PPS_1";
    // With size 0 and no buffer, the positive return value is the size needed, terminator
    // included: 28 characters give 29.
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, 0, nullptr), static_cast<ViStatus>(expected.size() + 1));
    char buffer[64];
    // Filled with a non-zero byte, so the comparison below holds only if the call writes the
    // terminator itself.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, static_cast<ViInt32>(expected.size() + 1), buffer), VI_SUCCESS);
    EXPECT_EQ(std::string(buffer), expected);
    // 28 bytes leave no room for the terminator, and the call refuses the buffer rather than
    // cutting the text short.
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, static_cast<ViInt32>(expected.size()), buffer), kInvParameter);

    ASSERT_EQ(sim.loadScenario(R"({"devices":{"system":{"timeReferences":[]}}})"), 0);
    // An empty list still needs one byte, for the terminator.
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, 0, nullptr), 1);
    ASSERT_EQ(sim.loadScenario(R"({"devices":{"system":{"attributes":{"allTimeReferences":[1]}}}})"), 0);
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, sizeof buffer, buffer), kInternalSoftware);
    tamsa_close(vi);
}

TEST_F(TidexApiTest, GetTimeAtTheBoundaries) {
    ViSession vi = open();
    // The offset is decimal text in nanoseconds, split at 1000000000: 1700000000123456789 gives
    // 1700000000 s and 123456789 ns. 4294967295999999999 is the last value whose seconds fit 32
    // bits; one more, or a negative value, is an overflow. 18446744073709551616 is 2 to the power
    // of 64, too large for a 64-bit integer, and counts as unreadable, as do a fraction and a bare
    // JSON number.
    struct {
        const char* member;
        ViStatus status;
        ViUInt32 seconds;
        ViUInt32 nanoseconds;
    } cases[] = {
        {R"("epochOffsetInNsec":"1700000000123456789")", VI_SUCCESS, 1700000000u, 123456789u},
        {R"("epochOffsetInNsec":"4294967295999999999")", VI_SUCCESS, 4294967295u, 999999999u},
        {R"("epochOffsetInNsec":"+5")", VI_SUCCESS, 0u, 5u},
        {R"("epochOffsetInNsec":"4294967296000000000")", kOverflow, 0u, 0u},
        {R"("epochOffsetInNsec":"-1")", kOverflow, 0u, 0u},
        {R"("epochOffsetInNsec":"18446744073709551616")", kInternalSoftware, 0u, 0u},
        {R"("epochOffsetInNsec":"")", kInternalSoftware, 0u, 0u},
        {R"("epochOffsetInNsec":null)", kInternalSoftware, 0u, 0u},
        {R"("epochOffsetInNsec":"1.5")", kInternalSoftware, 0u, 0u},
        {R"("epochOffsetInNsec":1700000000)", kInternalSoftware, 0u, 0u},
        {R"("other":"1")", kAttrNotFound, 0u, 0u},
    };
    for (const auto& c : cases) {
        offsetMember(c.member);
        // Distinct start values show that a failed call leaves all three outputs untouched.
        ViUInt32 seconds = 11, nanoseconds = 22;
        ViUInt16 fraction = 33;
        EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), c.status) << c.member;
        if (c.status == VI_SUCCESS) {
            EXPECT_EQ(seconds, c.seconds) << c.member;
            EXPECT_EQ(nanoseconds, c.nanoseconds) << c.member;
            EXPECT_EQ(fraction, 0u);
        } else {
            EXPECT_EQ(seconds, 11u) << c.member;
            EXPECT_EQ(nanoseconds, 22u);
            EXPECT_EQ(fraction, 33u);
        }
    }
    tamsa_close(vi);
}

TEST_F(TidexApiTest, GetTimeWithAMissingOutputAsksNothing) {
    ViSession vi = open();
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    // Drops what the open logged, so an empty log afterwards proves the outputs are checked before
    // the client is asked.
    sim.clearCallLog();
    EXPECT_EQ(tamsa_GetTime(vi, nullptr, &nanoseconds, &fraction), kInvParameter);
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, nullptr, &fraction), kInvParameter);
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, nullptr), kInvParameter);
    EXPECT_EQ(sim.callLog(), "");
    tamsa_close(vi);
}

TEST_F(TidexApiTest, ClientLibraryFailuresReachTheCaller) {
    ViSession vi = open();
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    // The manager's "attribute not available" is translated; a success
    // without a text is an internal failure.
    sim.injectStatus("qxtdmapi_getTdmAttrJson", static_cast<int32_t>(0xBFFA8502u), R"({"qxtdm_debug":{}})");
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), kAttrNotFound);
    sim.injectNullText("qxtdmapi_getTdmAttrJson");
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), kInternalSoftware);
    // A positive status is no failure: the time is still read, and the caller gets VI_SUCCESS
    // rather than the positive value.
    sim.injectStatus("qxtdmapi_getTdmAttrJson", 0x3FFA4064, nullptr);
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    EXPECT_EQ(seconds, 1700000000u);
    tamsa_close(vi);
}

TEST_F(TidexApiTest, PersistConfigStoresTheServiceConfiguration) {
    ViSession vi = open();
    EXPECT_EQ(tamsa_PersistConfig(vi), VI_SUCCESS);
    EXPECT_EQ(sim.countCalls("qxtdmapi_persistConfig("), 1);
    EXPECT_NE(sim.state().find(R"("persists":1)"), std::string::npos);
    // The caller sees a different status from the one injected here, so this failure is translated
    // on its way up.
    sim.injectStatus("qxtdmapi_persistConfig", static_cast<int32_t>(0xBFFA8501u), nullptr);
    EXPECT_EQ(tamsa_PersistConfig(vi), static_cast<ViStatus>(0xBFFA4066u));
    tamsa_close(vi);
}

TEST_F(TidexApiTest, AdjustTimeReturnsTheServicesResult) {
    ViSession vi = open();
    // Negative, zero and positive results all come back unchanged, unlike the positive status in
    // the time query above.
    for (int32_t result : {0, -1074118634, 5}) {
        sim.setAdjustTimeResult("system", result);
        // The largest unsigned 64-bit value must arrive whole; a signed conversion on the way
        // would show as -1 in the recorded state.
        EXPECT_EQ(tamsa_AdjustTime_beta(vi, 18446744073709551615u, 1000000000u), result);
    }
    EXPECT_EQ(sim.countCalls("qxtdmapi_adjustTime("), 3);
    EXPECT_NE(sim.state().find(R"(["18446744073709551615","1000000000"])"), std::string::npos);
    tamsa_close(vi);
}

TEST_F(TidexApiTest, ResetRestartsTheService) {
    // Opening with the reset flag already restarts the service once, so the explicit reset below
    // makes it two.
    ViSession vi = open("system", VI_TRUE);
    EXPECT_EQ(sim.countCalls("qxtdmapi_restartService("), 1);
    EXPECT_EQ(tamsa_reset(vi), VI_SUCCESS);
    EXPECT_EQ(sim.countCalls("qxtdmapi_restartService("), 2);
    EXPECT_NE(sim.state().find(R"("restarts":2)"), std::string::npos);
    tamsa_close(vi);

    // A failed reset at init leaves no handle and finalizes the client's.
    sim.injectStatus("qxtdmapi_restartService", -1074118634, nullptr);
    ViSession failed = 77;
    EXPECT_EQ(tamsa_init("system", VI_FALSE, VI_TRUE, &failed), static_cast<ViStatus>(0xBFFA4016u));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(sim.liveHandles(), 0);
    // One comes from closing the first session, the other from the open that failed after its
    // client handle existed.
    EXPECT_EQ(sim.finalizeCount(), 2);
}

TEST_F(TidexApiTest, ModuleOperationsAreNotSupported) {
    // The session is valid, so the refusals below concern the operations and not the handle.
    ViSession vi = open();
    ViChar driver[256], firmware[256];
    ViReal64 temperature = 0;
    EXPECT_EQ(tamsa_revision_query(vi, driver, firmware), kNotSupported);
    EXPECT_EQ(tamsa_ReadCurrentTemperature(vi, &temperature), kNotSupported);
    EXPECT_EQ(tamsa_SetTime(vi, 0, 1, 2, 3), kNotSupported);
    tamsa_close(vi);
}

TEST_F(TidexApiTest, UnknownDevicePathFailsTheOpen) {
    ViSession vi = 77;
    EXPECT_EQ(tamsa_init("sync://localhost/PXI1Slot9", VI_FALSE, VI_FALSE, &vi), static_cast<ViStatus>(0xBFFA4016u));
    EXPECT_EQ(vi, 0u);
    // Unlike the open whose reset failed, this one finalizes nothing.
    EXPECT_EQ(sim.finalizeCount(), 0);
}

} // namespace
