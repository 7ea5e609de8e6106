// Threads on 220T sessions through the C API: while a measurement whose
// reply takes 5 s holds the session mutex, a software trigger and a
// revision query, which take no lock, finish; two sessions of one module
// that change and reset its sync clocks and remove their routes, by name
// and all together, at once leave each sync-clock terminal fed from the
// source its register shows; a session left holding a privilege it could
// not release, whether the driver refused the release or its ioctl failed,
// never deadlocks another session's reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RouterE2e.h"
#include "common/ThreadWait.h"
#include "tamsa.h"

namespace {

using namespace routere2e;

// A call still waiting after 10 s is reported as a hang, then ended by
// dropping every hold on the router.
ViStatus awaited(std::future<ViStatus>& call, const std::string& what) {
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << what << ": still waiting";
        lookUp<int(const char*)>(RTLD_DEFAULT, "sim_220t_restore")(kNode);
    }
    return call.get();
}

std::future<ViStatus> readOf1150202(ViSession vi) {
    return std::async(std::launch::async, [vi] {
        ViInt32 value = 0;
        return tamsa_GetAttributeViInt32(vi, "", 1150202, &value);
    });
}

TEST(Pxie220tThreads, ATriggerAndARevisionQueryFinishWhileAMeasurementHoldsTheSession) {
    RouteManager routes;
    ASSERT_TRUE(routes.loaded());
    recordRemoteCalls();
    const ViSession vi = openSession(kAlias);
    // Far beyond what a busy machine takes for the two calls.
    setMeasurement(0, 1000, 100000000, 5000);

    std::atomic<int> order{0};
    std::atomic<int> measurementEnded{0};
    const size_t before = remoteCallCount();
    std::thread measurement([&] {
        ViReal64 actual = 0, frequency = 0, error = 0;
        EXPECT_EQ(tamsa_MeasureFrequency(vi, "PFI0", 1.0, &actual, &frequency, &error), VI_SUCCESS);
        EXPECT_EQ(frequency, 1000.0);
        measurementEnded = ++order;
    });
    // Waits until the router has the counter's call (0x20010d), which it
    // answers 5 s later; the session is locked from before it.
    bool asked = false;
    for (int i = 0; i < 20000 && !asked; ++i) {
        for (size_t k = before; k < remoteCallCount() && !asked; ++k) asked = remoteCall(k) == 0x20010d;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(asked);

    EXPECT_EQ(tamsa_SendSoftwareTrigger(vi, "GlobalSoftwareTrigger"), VI_SUCCESS);
    char driver[256] = {}, firmware[256] = {};
    EXPECT_EQ(tamsa_revision_query(vi, driver, firmware), VI_SUCCESS);
    const int unlockedEnded = ++order;
    measurement.join();

    EXPECT_EQ(reg(0x200116), 1u);
    EXPECT_STREQ(driver, "22.8");
    EXPECT_LT(unlockedEnded, measurementEnded.load()) << "the trigger waited for the measurement";
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST(Pxie220tThreads, TwoSessionsChangingAndResettingSyncClocksAtOnceLeaveEachTerminalFedFromItsRegistersSource) {
    RouteManager routes;
    ASSERT_TRUE(routes.loaded());
    // A removal of a route that is not there fails, so none goes unnoticed.
    routes.setStrictRemoval(true);
    constexpr ViAttr kSourceAttributes[] = {1150200, 1150201};  // front, rear
    constexpr const char* kTerminals[] = {"/Router/_FrontSyncClk", "/Router/_RearSyncClk"};
    // Not the DDS, which a reset stops.
    const std::vector<std::string> kSources = {"PXI_Clk10", "PXIe_Clk100", "ClkIn", "Oscillator"};
    const ViSession sessions[] = {openSession(kAlias), openSession(kAlias)};

    constexpr const char* kTerminalNames[] = {"_FrontSyncClk", "_RearSyncClk"};
    // The route library's answer to the removal of a route its session does
    // not have.
    constexpr ViStatus kNoSuchRoute = -89131;

    std::atomic<int> refused{0};
    std::atomic<ViStatus> firstRefusal{VI_SUCCESS};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // The source this thread last gave each sync clock.
            std::string chosen[2] = {"PXI_Clk10", "PXI_Clk10"};
            for (int i = 0; i < 200; ++i) {
                ViStatus status = VI_SUCCESS;
                const int which = (i / 2 + t) % 2;
                if (i % 8 == 7) {
                    status = tamsa_reset(sessions[t]);
                } else if (i % 16 == 3) {
                    // Removes this session's routes, the sync clocks' among them.
                    status = tamsa_DisconnectClkTerminals(sessions[t], "AllConnected", "AllConnected");
                } else if (i % 8 == 5) {
                    // The route this session made last, unless a change or a
                    // reset of either session has replaced it since.
                    status = tamsa_DisconnectClkTerminals(sessions[t], chosen[which].c_str(), kTerminalNames[which]);
                    if (status == kNoSuchRoute) status = VI_SUCCESS;
                } else {
                    chosen[which] = kSources[(3 * i + t) % kSources.size()];
                    status =
                        tamsa_SetAttributeViString(sessions[t], "", kSourceAttributes[which], chosen[which].c_str());
                }
                if (status != VI_SUCCESS && refused++ == 0) firstRefusal = status;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0) << "the first with " << std::hex << firstRefusal.load();

    for (int which : {0, 1}) {
        const uint64_t holder = routes.terminalHeldBy(kTerminals[which]);
        if (holder == 0) continue;
        std::vector<std::string> from;
        for (const std::string& source : kSources)
            if (routes.immediateRouteAttributes(("/Router/" + source).c_str(), kTerminals[which], holder) !=
                "<no route>")
                from.push_back(source);
        EXPECT_EQ(from, std::vector<std::string>{stringAttribute(sessions[0], kSourceAttributes[which])})
            << kTerminals[which];
    }
    EXPECT_TRUE(noPrivilegeHeld());
    for (const ViSession vi : sessions) EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// Privilege 1's release in a sync-clock change is refused, and so is its
// retry; the other session's reset then takes 0 and waits for 1. The next
// operation, which takes 0, releases 1 first, so the reset ends and then
// the operation too, instead of each waiting for the other.
TEST(Pxie220tThreads, APrivilegeLeftHeldIsReleasedBeforeTheNextOperationWhileAnotherSessionResets) {
    RouteManager routes;
    ASSERT_TRUE(routes.loaded());
    const ViSession vi = openSession(kAlias);
    const ViSession other = openSession(kAlias);
    constexpr ViStatus kReleaseError = static_cast<ViStatus>(0xBFFA4046);
    // After the inner read's release of 0.
    failCall(0x200302, 0, kReleaseError, 1, 2);
    EXPECT_EQ(tamsa_SetAttributeViString(vi, "", 1150200, "Oscillator"), kReleaseError);
    EXPECT_EQ(reg(0x200301, 0), 0u);
    EXPECT_EQ(reg(0x200301, 1), 1u);

    std::future<ViStatus> reset = std::async(std::launch::async, [&] { return tamsa_reset(other); });
    std::future<ViStatus> next = readOf1150202(vi);
    EXPECT_EQ(awaited(next, "the next operation"), VI_SUCCESS);
    EXPECT_EQ(awaited(reset, "the other session's reset"), VI_SUCCESS);
    EXPECT_TRUE(noPrivilegeHeld());
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
}

// The same, but the ioctl of the release fails while the driver keeps the
// privilege. Whatever its errno, and although the channel gives EPERM,
// EACCES and EROFS the code of the driver's own "not held" answer, the
// privilege stays left over: once the other session's reset holds 0 and
// waits for 1, the next operation fails rather than wait for 0, and so does
// every one after it while releases keep failing, acquiring nothing. When
// releases work again, it releases 1 first and both end.
TEST(Pxie220tThreads, APrivilegeWhoseReleaseTheIoctlFailsStaysLeftOverWhateverTheErrno) {
    RouteManager routes;
    ASSERT_TRUE(routes.loaded());
    const struct {
        const char* what;
        int err;
        ViStatus code;
    } kErrnos[] = {{"EPERM", EPERM, -52026},
                   {"EACCES", EACCES, -52026},
                   {"EROFS", EROFS, -52026},
                   {"EIO", EIO, static_cast<ViStatus>(0xBFFA406F)}};
    for (const auto& e : kErrnos) {
        const std::string what = e.what;
        const ViSession vi = openSession(kAlias);
        const ViSession other = openSession(kAlias);
        // Privilege 1's release, after the inner read's release of 0, and its retry.
        failCall(0x200302, e.err, 0, 1, 2);
        EXPECT_EQ(tamsa_SetAttributeViString(vi, "", 1150200, "Oscillator"), e.code) << what;
        EXPECT_EQ(reg(0x200301, 0), 0u) << what;
        EXPECT_EQ(reg(0x200301, 1), 1u) << what;

        failCall(0x200302, e.err, 0, 0, -1);
        std::future<ViStatus> reset = std::async(std::launch::async, [&] { return tamsa_reset(other); });
        EXPECT_TRUE(threadwait::waitUntil([] { return reg(0x200301, 0) != 0; }, threadwait::kHang))
            << what << ": the reset holds 0";
        for (int k = 0; k < 5; ++k) {
            std::future<ViStatus> next = readOf1150202(vi);
            EXPECT_EQ(awaited(next, what + ": an operation while the reset waits"), e.code) << what << " " << k;
            EXPECT_EQ(reg(0x200301, 0), 1u) << what << ": acquired by operation " << k;
        }
        EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << what << ": the reset did not wait for 1";

        failCall(0x200302, 0, 0, 0, 0);
        std::future<ViStatus> next = readOf1150202(vi);
        EXPECT_EQ(awaited(next, what + ": the operation after"), VI_SUCCESS) << what;
        EXPECT_EQ(awaited(reset, what + ": the other session's reset"), VI_SUCCESS) << what;
        EXPECT_TRUE(noPrivilegeHeld()) << what;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
        EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
        ASSERT_EQ(lookUp<int(const char*)>(RTLD_DEFAULT, "sim_220t_restore")(kNode), 0);
    }
}

}  // namespace
