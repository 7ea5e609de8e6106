// A privilege release that fails in an operation of the 220T session, on
// the simulated router. A release refused once is made again at once, and
// so is one whose ioctl failed, but not inside an outer hold of its
// privilege. One still not released, whether the driver refused it or its
// ioctl failed with any errno, leaves the module locked for every other user,
// so an operation that itself succeeded reports the release's failure,
// naming the privilege still held, and an operation that failed reports
// its own; the session then acquires nothing until the release goes
// through, and a second session's reset is never left waiting for good.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "unit/pxie220t/Session/SessionBench.h"
#include <tamsa.h>

namespace {

using sessionbench::kPath;
using sessionbench::thrownCode;

constexpr int32_t kReleaseError = static_cast<int32_t>(0xBFFA4046);
constexpr int32_t kOperationError = static_cast<int32_t>(0xBFFA4047);
constexpr uint32_t kRelease = 0x200302;
// What the device-access layer makes of EIO, and of EPERM, EACCES and EROFS.
constexpr int32_t kIoError = -52024;
constexpr int32_t kNotHeldCode = -52026;
// Long past any wait a working operation has: a call still waiting then
// never ends on its own.
constexpr auto kHang = std::chrono::seconds(10);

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

    void TearDown() override {
        other.reset();
        SessionBench::TearDown();
    }

    void freshSession() {
        other.reset();
        session.reset();
        sim_drv_reset();
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
        meroStandIn::reset();
        open();
    }

    // Also a second session on the module, on a device file of its own.
    void freshSessions() {
        freshSession();
        other = std::move(session);
        open();
    }

    // Only `privilege` is held, by the session's own file.
    void expectOnlyHeld(uint32_t privilege, const std::string& what) {
        for (uint32_t other = 0; other < 4; ++other)
            EXPECT_EQ(holds(other) != 0, other == privilege) << what << ": privilege " << other;
    }

    std::unique_ptr<tamsa::Pxie220tSession> other;
};

// The code `call` throws, 0 when it returns; a call that still waits after
// kHang is reported as a hang and ended by dropping every hold on the router.
int32_t awaited(std::future<int32_t>& call, const std::string& what) {
    if (call.wait_for(kHang) == std::future_status::timeout) {
        ADD_FAILURE() << what << ": still waiting";
        sim_220t_restore(kPath);
    }
    return call.get();
}

std::future<int32_t> started(const std::function<void()>& operation) {
    return std::async(std::launch::async, [operation] { return thrownCode(operation); });
}

size_t releasesSince(size_t first) {
    size_t count = 0;
    for (size_t k = first; k < sim_220t_callCount(kPath); ++k) {
        uint32_t id = 0, size = 0;
        uint8_t in[64];
        EXPECT_EQ(sim_220t_call(kPath, k, &id, in, &size), 0);
        count += id == kRelease;
    }
    return count;
}

using Operation = std::function<void(tamsa::Pxie220tSession&)>;

void readAttribute(tamsa::Pxie220tSession& s, ViAttr attribute) {
    ViInt32 value = 0;
    s.getAttributeViInt32("", attribute, &value);
}

// Every operation that holds privileges, how many releases it makes, how
// many of them come first and end a level inside an outer hold, and the
// privilege of its last.
const struct PrivilegedOperation {
    const char* what;
    Operation setUp;
    Operation operation;
    uint32_t releases;
    uint32_t nested;
    uint32_t lastReleased;
} kPrivilegedOperations[] = {
    {"reset", nullptr, [](tamsa::Pxie220tSession& s) { s.reset(); }, 4, 0, 0},
    {"read of 1150202", nullptr, [](tamsa::Pxie220tSession& s) { readAttribute(s, 1150202); }, 1, 0, 0},
    {"write of 1150202", nullptr, [](tamsa::Pxie220tSession& s) { s.setAttributeViInt32("", 1150202, 5); }, 1, 0,
     0},
    {"read of 1150203", nullptr, [](tamsa::Pxie220tSession& s) { readAttribute(s, 1150203); }, 1, 0, 0},
    {"write of 1150203", nullptr, [](tamsa::Pxie220tSession& s) { s.setAttributeViInt32("", 1150203, 5); }, 1, 0,
     0},
    {"read of the front sync-clock source", nullptr,
     [](tamsa::Pxie220tSession& s) {
         std::string name;
         s.getAttributeViString("", 1150200, name);
     },
     1, 0, 0},
    // The current source is read under privilege 0 once more.
    {"front sync-clock source", nullptr,
     [](tamsa::Pxie220tSession& s) { s.setAttributeViString("", 1150200, "Oscillator"); }, 3, 1, 0},
    {"rear sync-clock source DDS", [](tamsa::Pxie220tSession& s) { s.setAttributeViReal64("", 1150400, 10e6); },
     [](tamsa::Pxie220tSession& s) { s.setAttributeViString("", 1150201, "DDS"); }, 4, 1, 0},
    // Both sync-clock sources are read under privilege 0 once more.
    {"clock-generation frequency", nullptr,
     [](tamsa::Pxie220tSession& s) { s.setAttributeViReal64("", 1150400, 10e6); }, 5, 2, 0},
    {"reduced DDS range", nullptr, [](tamsa::Pxie220tSession& s) { s.setAttributeViBoolean("", 1150550, VI_TRUE); },
     1, 0, 2},
    {"frequency measurement", nullptr,
     [](tamsa::Pxie220tSession& s) {
         ViReal64 actual = 0.0, frequency = 0.0, error = 0.0;
         s.measureFrequency("PFI0", 1.0, &actual, &frequency, &error);
     },
     1, 0, 3},
};

// One session's release fails at each release point of each operation,
// once or for good, while a second session then resets the module. A
// release refused once is made again at once and leaves nothing held; so
// is one that the ioctl failed, unless an outer hold of its privilege
// stands: the operation then fails before its writes, and the outer
// release settles it. One that fails for good fails the next operation at
// once, which acquires nothing, whatever errno the ioctl failed with; the
// hold ends with a release the driver accepts again or with the session.
TEST_F(PrivilegeRelease, NoReleasePointLeavesAPrivilegeHeldPastTheOperationThatTookIt) {
    enum class Fault { once, lastingThenAccepted, lastingThenClosed };
    const struct {
        const char* what;
        int err;
        int32_t status;
        int32_t code;
    } kinds[] = {
        {"driver status", 0, kReleaseError, kReleaseError},
        {"EIO", EIO, 0, kIoError},
        // The device-access layer gives these the code of the driver's own
        // "not held" answer.
        {"EPERM", EPERM, 0, kNotHeldCode},
        {"EACCES", EACCES, 0, kNotHeldCode},
        {"EROFS", EROFS, 0, kNotHeldCode},
    };
    for (const PrivilegedOperation& op : kPrivilegedOperations) {
        for (uint32_t point = 0; point < op.releases; ++point) {
            for (const auto& kind : kinds) {
                for (const Fault fault : {Fault::once, Fault::lastingThenAccepted, Fault::lastingThenClosed}) {
                    const std::string what = std::string(op.what) + ", release " + std::to_string(point) + ", " +
                                             kind.what + ", fault " + std::to_string(static_cast<int>(fault));
                    freshSessions();
                    if (op.setUp) op.setUp(*session);
                    const size_t first = sim_220t_callCount(kPath);
                    ASSERT_EQ(sim_220t_fail(kPath, kRelease, kind.err, kind.status, point,
                                            fault == Fault::once ? 1 : -1),
                              0);
                    const int32_t code = thrownCode([&] { op.operation(*session); });
                    if (fault == Fault::once) {
                        // Made once, the nested releases up to it, the outer
                        // ones and the settling one.
                        const bool unknownInside = kind.err != 0 && point < op.nested;
                        EXPECT_EQ(code, unknownInside ? kind.code : 0) << what;
                        EXPECT_EQ(releasesSince(first),
                                  unknownInside ? point + 1 + (op.releases - op.nested) + 1 : op.releases + 1)
                            << what << ": the retry";
                        EXPECT_TRUE(noPrivilegeHeld()) << what;
                    } else {
                        EXPECT_EQ(code, kind.code) << what;
                        EXPECT_FALSE(noPrivilegeHeld()) << what;
                    }

                    std::future<int32_t> reset = started([&] { other->reset(); });
                    std::future<int32_t> next = started([&] { readAttribute(*session, 1150202); });
                    // Still held: fails at once rather than wait behind the reset.
                    EXPECT_EQ(awaited(next, what + ": the next operation"), fault == Fault::once ? 0 : kind.code)
                        << what;
                    if (fault != Fault::once) {
                        ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, 0, 0, 0), 0);
                        if (fault == Fault::lastingThenAccepted) {
                            next = started([&] { readAttribute(*session, 1150202); });
                            EXPECT_EQ(awaited(next, what + ": the operation after"), 0) << what;
                        } else {
                            session.reset();
                        }
                    }
                    EXPECT_EQ(awaited(reset, what + ": the other session's reset"), 0) << what;
                    EXPECT_TRUE(noPrivilegeHeld()) << what;
                }
            }
        }
    }
}

// The driver carries out a release but its answer is lost, and so is the
// retry's: the session keeps the privilege as left over, which the driver
// no longer holds (the router's holds dropped, as once it has released).
// The release made before the next acquisition is then answered "not
// held", which counts as released: the session is not locked out of its
// privileged operations until it closes.
TEST_F(PrivilegeRelease, ALeftOverPrivilegeTheDriverNoLongerHoldsCountsAsReleased) {
    for (const PrivilegedOperation& op : kPrivilegedOperations) {
        for (uint32_t point = 0; point < op.releases; ++point) {
            const std::string what = std::string(op.what) + ", release " + std::to_string(point);
            freshSessions();
            if (op.setUp) op.setUp(*session);
            ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, point, 2), 0);
            EXPECT_EQ(thrownCode([&] { op.operation(*session); }), kReleaseError) << what;
            ASSERT_EQ(sim_220t_restore(kPath), 0);

            std::future<int32_t> reset = started([&] { other->reset(); });
            std::future<int32_t> next = started([&] { readAttribute(*session, 1150202); });
            EXPECT_EQ(awaited(next, what + ": the next operation"), 0) << what;
            EXPECT_EQ(awaited(reset, what + ": the other session's reset"), 0) << what;
            EXPECT_EQ(thrownCode([&] { session->reset(); }), 0) << what << ": the one after";
            EXPECT_TRUE(noPrivilegeHeld()) << what;
        }
    }
}

TEST_F(PrivilegeRelease, AReleaseThatFailsAfterASuccessfulOperationIsTheOperationsFailure) {
    for (const PrivilegedOperation& op : kPrivilegedOperations) {
        freshSession();
        if (op.setUp) op.setUp(*session);
        // The operation's last release is refused, and so is its retry.
        ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, op.releases - 1, 2), 0);
        std::string detail;
        EXPECT_EQ(thrownCode([&] { op.operation(*session); }, &detail), kReleaseError) << op.what;
        EXPECT_NE(detail.find(heldPrivilegeDetail(op.lastReleased)), std::string::npos) << op.what << ": " << detail;
        expectOnlyHeld(op.lastReleased, op.what);
        // The hold ends with the session's file.
        session.reset();
        EXPECT_TRUE(noPrivilegeHeld()) << op.what;
    }
}

TEST_F(PrivilegeRelease, TheOperationsOwnFailureWinsOverAFailedRelease) {
    freshSession();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200105, 0, kOperationError, 0, 1), 0);
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 0, 2), 0);
    EXPECT_EQ(thrownCode([&] { session->setAttributeViInt32("", 1150202, 5); }), kOperationError);
    expectOnlyHeld(0, "write of 1150202");

    // A reset that fails at the device: its own failure, the others released.
    freshSession();
    ASSERT_EQ(sim_220t_fail(kPath, 0x200201, 0, kOperationError, 0, 1), 0);
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 1, 2), 0);
    EXPECT_EQ(thrownCode([&] { session->reset(); }), kOperationError);
    expectOnlyHeld(2, "reset");
}

TEST_F(PrivilegeRelease, EveryPrivilegeIsReleasedAndTheFirstFailureIsReported) {
    freshSession();
    // The releases of 3 and 2 fail, and so do their retries.
    ASSERT_EQ(sim_220t_fail(kPath, kRelease, 0, kReleaseError, 0, 4), 0);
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
