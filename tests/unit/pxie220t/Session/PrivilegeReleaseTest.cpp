// A privilege release that fails at the end of an operation of the 220T
// session, on the simulated router: the module stays locked for every
// other user, so an operation that itself succeeded reports the release's
// failure, naming the privilege still held; an operation that failed
// reports its own failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "unit/pxie220t/Session/SessionBench.h"
#include <tamsa.h>

namespace {

using sessionbench::kPath;
using sessionbench::thrownCode;

constexpr int32_t kReleaseError = static_cast<int32_t>(0xBFFA4046);
constexpr int32_t kOperationError = static_cast<int32_t>(0xBFFA4047);
constexpr uint32_t kRelease = 0x200302;

std::string heldPrivilegeDetail(uint32_t privilege) {
    return R"("tamsa_debug":{"func":"ReleasePrivilege","msg":"the privilege is still held","privilege":)" +
           std::to_string(privilege) + "}";
}

class PrivilegeRelease : public sessionbench::SessionBench {
protected:
    void SetUp() override {
        SessionBench::SetUp();
        keepStandInLoaded();
    }

    void freshSession() {
        session.reset();
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
        meroStandIn::reset();
        open();
    }

    // Only `privilege` is held, by the session's own file.
    void expectOnlyHeld(uint32_t privilege, const std::string& what) {
        for (uint32_t other = 0; other < 4; ++other)
            EXPECT_EQ(holds(other) != 0, other == privilege) << what << ": privilege " << other;
    }
};

TEST_F(PrivilegeRelease, AReleaseThatFailsAfterASuccessfulOperationIsTheOperationsFailure) {
    using Operation = std::function<void(tamsa::Pxie220tSession&)>;
    const struct {
        const char* what;
        Operation operation;
        uint32_t releasesBefore;  // the failed release is the operation's last
        uint32_t privilege;
    } cases[] = {
        {"reset", [](tamsa::Pxie220tSession& s) { s.reset(); }, 3, 0},
        // The current source is read under privilege 0 once more.
        {"front sync-clock source",
         [](tamsa::Pxie220tSession& s) { s.setAttributeViString("", 1150200, "Oscillator"); }, 2, 0},
        {"rear sync-clock source DDS",
         [](tamsa::Pxie220tSession& s) {
             s.setAttributeViReal64("", 1150400, 10e6);
             s.setAttributeViString("", 1150201, "DDS");
         },
         // The frequency's five, then the read's, 2 and 1.
         5 + 3, 0},
        {"read of the front sync-clock source",
         [](tamsa::Pxie220tSession& s) {
             std::string name;
             s.getAttributeViString("", 1150200, name);
         },
         0, 0},
        {"write of 1150202", [](tamsa::Pxie220tSession& s) { s.setAttributeViInt32("", 1150202, 5); }, 0, 0},
        {"read of 1150203",
         [](tamsa::Pxie220tSession& s) {
             ViInt32 value = 0;
             s.getAttributeViInt32("", 1150203, &value);
         },
         0, 0},
        {"reduced DDS range", [](tamsa::Pxie220tSession& s) { s.setAttributeViBoolean("", 1150550, VI_TRUE); }, 0,
         2},
        // Both sync-clock sources are read under privilege 0 once more.
        {"clock-generation frequency", [](tamsa::Pxie220tSession& s) { s.setAttributeViReal64("", 1150400, 10e6); },
         4, 0},
        {"frequency measurement",
         [](tamsa::Pxie220tSession& s) {
             ViReal64 actual = 0.0, frequency = 0.0, error = 0.0;
             s.measureFrequency("PFI0", 1.0, &actual, &frequency, &error);
         },
         0, 3},
    };
    for (const auto& c : cases) {
        freshSession();
        ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, c.releasesBefore, 1), 0);
        std::string detail;
        EXPECT_EQ(thrownCode([&] { c.operation(*session); }, &detail), kReleaseError) << c.what;
        EXPECT_NE(detail.find(heldPrivilegeDetail(c.privilege)), std::string::npos) << c.what << ": " << detail;
        expectOnlyHeld(c.privilege, c.what);
        // The hold ends with the session's file.
        session.reset();
        EXPECT_TRUE(noPrivilegeHeld()) << c.what;
    }
}

TEST_F(PrivilegeRelease, TheOperationsOwnFailureWinsOverAFailedRelease) {
    freshSession();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200105, 0, kOperationError, 0, 1), 0);
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 0, 1), 0);
    EXPECT_EQ(thrownCode([&] { session->setAttributeViInt32("", 1150202, 5); }), kOperationError);
    expectOnlyHeld(0, "write of 1150202");

    // A reset that fails at the device: its own failure, the others released.
    freshSession();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200201, 0, kOperationError, 0, 1), 0);
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 1, 1), 0);
    EXPECT_EQ(thrownCode([&] { session->reset(); }), kOperationError);
    expectOnlyHeld(2, "reset");
}

TEST_F(PrivilegeRelease, EveryPrivilegeIsReleasedAndTheFirstFailureIsReported) {
    freshSession();
    // The releases of 3 and 2 fail.
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 0, 2), 0);
    std::string detail;
    EXPECT_EQ(thrownCode([&] { session->reset(); }, &detail), kReleaseError);
    EXPECT_NE(detail.find(heldPrivilegeDetail(3)), std::string::npos) << detail;
    EXPECT_EQ(detail.find(heldPrivilegeDetail(2)), std::string::npos) << detail;
    EXPECT_EQ(holds(3), 1u);
    EXPECT_EQ(holds(2), 1u);
    EXPECT_EQ(holds(1), 0u) << "released after the failures";
    EXPECT_EQ(holds(0), 0u) << "released after the failures";
}

}  // namespace
