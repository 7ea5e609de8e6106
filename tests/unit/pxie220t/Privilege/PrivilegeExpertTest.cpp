// The privilege expert and its guard on the simulated router: the remote
// calls they make, their failures, nesting within one file, a release
// that fails when a guarded scope ends normally, and releases whose ioctl
// fails or whose answer is lost, also inside outer holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "pxie220t/PrivilegeExpert.h"
#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"
#include "support/qxkore/tStatus.h"
#include "unit/api/printOnly/PrintCapture.h"

using tamsa::pxie220t::PrivilegeExpert;
using tamsa::pxie220t::PrivilegeGuard;

namespace {

constexpr char kPath[] = "/dev/qxsim/tamsa220t0";

struct Sent {
    uint32_t id;
    uint32_t privilege;
    int32_t running;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) { *os << std::hex << s.id << "(" << s.privilege << ")"; }

// Loses the answers of the next releases it is told to, as a transport that
// fails on the way back would: the router carries each out, but the caller
// sees the ioctl fail with EIO.
class LosingProxy : public tamsa220::tInterfaceProxy_tamsa {
public:
    void loseReleases(unsigned count) { lost = count; }

    bool releasePrivilegeAnswered(uint32_t privilegeId, tStatus& status) override {
        if (lost == 0) return tInterfaceProxy_tamsa::releasePrivilegeAnswered(privilegeId, status);
        --lost;
        tStatus answer;
        tInterfaceProxy_tamsa::releasePrivilegeAnswered(privilegeId, answer);
        QXKORE_SET_STATUS(&status, -52024);
        return false;
    }

private:
    unsigned lost = 0;
};

class PrivilegeExpertTest : public testing::Test {
protected:
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        nQXKORES100::tStatus status;
        proxy.openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override { sim_drv_reset(); }

    static uint64_t holds(uint32_t privilege) {
        uint64_t value = 0;
        EXPECT_EQ(sim_220t_get(kPath, 0x200301, privilege, &value), 0);
        return value;
    }
    static std::vector<Sent> sent() {
        std::vector<Sent> calls;
        for (size_t i = 0; i < sim_220t_callCount(kPath); ++i) {
            uint32_t id = 0, size = 0;
            uint8_t in[64];
            EXPECT_EQ(sim_220t_call(kPath, i, &id, in, &size), 0);
            Sent call{id, 0, 0};
            memcpy(&call.privilege, in, 4);
            memcpy(&call.running, in + 4, 4);
            calls.push_back(call);
        }
        return calls;
    }

    LosingProxy proxy;
    PrivilegeExpert expert{&proxy};
};

TEST_F(PrivilegeExpertTest, AcquiresAndReleasesByRemoteCall) {
    expert.AcquirePrivilege(2);
    EXPECT_EQ(holds(2), 1u);
    expert.ReleasePrivilege(2);
    EXPECT_EQ(holds(2), 0u);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0x200301, 2, 0}, {0x200302, 2, 0}}));
}

TEST_F(PrivilegeExpertTest, AFailedCallIsThrownWithItsStatus) {
    ASSERT_EQ(sim_220t_fail(kPath, 0x200301, EBUSY, 0, 0, 1), 0);
    try {
        expert.AcquirePrivilege(0);
        ADD_FAILURE() << "nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52031);
    }
    EXPECT_EQ(holds(0), 0u);
    const size_t before = sent().size();
    try {
        expert.ReleasePrivilege(1);  // not held by this file
        ADD_FAILURE() << "nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), simdrv::Pxie220tDevice::kNotHeld);
        EXPECT_NE(std::string(failure.what()).find("tInterfaceProxy_tamsa.cpp"), std::string::npos)
            << failure.what();
    }
    // The driver's own answer: nothing is held to release again, now or
    // before the next acquisition.
    expert.AcquirePrivilege(2);
    const std::vector<Sent> calls = sent();
    EXPECT_EQ(std::vector<Sent>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (std::vector<Sent>{{0x200302, 1, 0}, {0x200301, 2, 0}}));
    expert.ReleasePrivilege(2);
}

TEST_F(PrivilegeExpertTest, AFailedAcquisitionReleasesTheOthersInReverse) {
    ASSERT_EQ(sim_220t_fail(kPath, 0x200301, 0, -52031, 2, 1), 0);
    try {
        PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 1, 2});
        guard.acquireAll();
        ADD_FAILURE() << "acquireAll returned";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52031);
    }
    EXPECT_EQ(sent(), (std::vector<Sent>{{0x200301, 0, 0},
                                         {0x200301, 1, 0},
                                         {0x200301, 2, 0},
                                         {0x200302, 1, 0},
                                         {0x200302, 0, 0}}));
    for (uint32_t privilege = 0; privilege < 4; ++privilege) EXPECT_EQ(holds(privilege), 0u);
}

TEST_F(PrivilegeExpertTest, AGuardInsideAGuardNestsWithinTheSession) {
    {
        PrivilegeGuard outer(&expert, std::vector<uint32_t>{0, 1, 2});
        outer.acquireAll();
        {
            PrivilegeGuard inner(&expert, 0);
            inner.acquireAll();  // granted at once: the same file holds it
            EXPECT_EQ(holds(0), 2u);
        }
        EXPECT_EQ(holds(0), 1u);
        EXPECT_EQ(holds(2), 1u);
    }
    for (uint32_t privilege = 0; privilege < 3; ++privilege) EXPECT_EQ(holds(privilege), 0u);
}

TEST_F(PrivilegeExpertTest, AReleaseThatFailsAtANormalScopeExitIsDropped) {
    // The release of 3 and its retry.
    ASSERT_EQ(sim_220t_fail(kPath, 0x200302, 0, -52024, 0, 2), 0);
    PrintCapture debug;
    EXPECT_NO_THROW({
        PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 3});
        guard.acquireAll();
    });
    // Privilege 3's release failed; 0 was still released.
    EXPECT_EQ(holds(3), 1u);
    EXPECT_EQ(holds(0), 0u);
    ASSERT_EQ(debug.lines().size(), 1u);
    EXPECT_NE(debug.lines()[0].find("privilege 3"), std::string::npos) << debug.lines()[0];
    EXPECT_NE(debug.lines()[0].find("-52024"), std::string::npos) << debug.lines()[0];
}

// Releases the driver refuses for good: each is tried twice at once; the
// next acquisition first tries them again, last taken first, and acquires
// nothing while one is still refused. Inside an outer guard, the inner
// guard's privilege 0 was taken last.
TEST_F(PrivilegeExpertTest, ARefusedReleaseIsMadeBeforeTheNextAcquisitionLastTakenFirst) {
    ASSERT_EQ(sim_220t_fail(kPath, 0x200302, 0, -52024, 0, -1), 0);
    PrintCapture debug;
    try {
        tamsa::pxie220t::withPrivileges(&expert, {0, 1}, [&] { tamsa::pxie220t::withPrivileges(&expert, {0}, [] {}); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52024);
    }
    EXPECT_EQ(holds(0), 2u);
    EXPECT_EQ(holds(1), 1u);
    const std::vector<Sent> taken{{0x200301, 0, 0}, {0x200301, 1, 0}, {0x200301, 0, 0}};
    std::vector<Sent> expected = taken;
    for (const uint32_t privilege : {0u, 0u, 1u, 1u, 0u, 0u}) expected.push_back({0x200302, privilege, 0});
    EXPECT_EQ(sent(), expected);

    const std::string held0 = R"("tamsa_debug":{"func":"ReleasePrivilege","msg":"the privilege is still held","privilege":0})";
    try {
        expert.AcquirePrivilege(3);
        ADD_FAILURE() << "acquired while holding what it could not release";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52024);
        EXPECT_NE(std::string(failure.what()).find(held0), std::string::npos) << failure.what();
    }
    for (const uint32_t privilege : {0u, 1u, 0u}) expected.push_back({0x200302, privilege, 0});
    EXPECT_EQ(sent(), expected);

    ASSERT_EQ(sim_220t_fail(kPath, 0x200302, 0, 0, 0, 0), 0);
    expert.AcquirePrivilege(3);
    for (const uint32_t privilege : {0u, 1u, 0u}) expected.push_back({0x200302, privilege, 0});
    expected.push_back({0x200301, 3, 0});
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(holds(0), 0u);
    EXPECT_EQ(holds(1), 0u);
    EXPECT_EQ(holds(3), 1u);
    // Once released, nothing is made again.
    expert.ReleasePrivilege(3);
    expert.AcquirePrivilege(2);
    expected.push_back({0x200302, 3, 0});
    expected.push_back({0x200301, 2, 0});
    EXPECT_EQ(sent(), expected);
}

// A release whose ioctl fails, whatever its errno, is left over until the
// driver accepts it: the next acquisition acquires nothing. The channel
// gives EPERM, EACCES and EROFS the code of the driver's "not held", which
// counts as released only as the driver's own answer.
TEST_F(PrivilegeExpertTest, AReleaseTheIoctlFailsIsLeftOverWhateverItsErrno) {
    for (const int err : {EPERM, EACCES, EROFS, EIO}) {
        ASSERT_EQ(sim_220t_restore(kPath), 0);
        PrivilegeExpert fresh(&proxy);
        ASSERT_EQ(sim_220t_fail(kPath, 0x200302, err, 0, 0, -1), 0);
        fresh.AcquirePrivilege(1);
        EXPECT_ANY_THROW(fresh.ReleasePrivilege(1)) << err;
        EXPECT_ANY_THROW(fresh.AcquirePrivilege(2)) << err;
        EXPECT_EQ(holds(1), 1u) << err;
        EXPECT_EQ(holds(2), 0u) << err;
        EXPECT_EQ(sent(), (std::vector<Sent>{{0x200301, 1, 0}, {0x200302, 1, 0}, {0x200302, 1, 0}, {0x200302, 1, 0}}))
            << err << ": the release, its retry, and the one before the next acquisition";

        ASSERT_EQ(sim_220t_fail(kPath, 0x200302, 0, 0, 0, 0), 0);
        fresh.AcquirePrivilege(2);
        EXPECT_EQ(holds(1), 0u) << err;
        fresh.ReleasePrivilege(2);
        EXPECT_EQ(holds(2), 0u) << err;
    }
}

// The inner release of a nested privilege gets no answer: made again, it
// would end the outer level too if the driver had carried the first out.
// It is left over, not made again, and fails the inner scope; the outer
// release then settles it, so nothing stays held, here where the driver
// had not carried it out.
TEST_F(PrivilegeExpertTest, ANestedReleaseWithoutAnAnswerIsSettledAtTheOuterRelease) {
    ASSERT_EQ(sim_220t_fail(kPath, 0x200302, EIO, 0, 0, 1), 0);
    bool innerEnded = false;
    try {
        tamsa::pxie220t::withPrivileges(&expert, {0, 1}, [&] {
            tamsa::pxie220t::withPrivileges(&expert, {0}, [] {});
            innerEnded = true;
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52024);
    }
    EXPECT_FALSE(innerEnded);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0x200301, 0, 0},
                                         {0x200301, 1, 0},
                                         {0x200301, 0, 0},
                                         {0x200302, 0, 0},
                                         {0x200302, 1, 0},
                                         {0x200302, 0, 0},
                                         {0x200302, 0, 0}}));
    for (uint32_t privilege = 0; privilege < 4; ++privilege) EXPECT_EQ(holds(privilege), 0u) << privilege;
    // Settled: the next acquisition releases nothing first.
    const size_t before = sent().size();
    expert.AcquirePrivilege(3);
    EXPECT_EQ(sent().size(), before + 1);
    expert.ReleasePrivilege(3);
}

// Privilege 0 held at three levels; the innermost release gets no answer,
// whether or not the router carried it out. While two levels stand, neither
// an acquisition nor the middle release may release it again: had the
// router carried it out, that would end the outermost level while the
// session still counts it. The outermost release settles it, and nothing
// stays held.
TEST_F(PrivilegeExpertTest, AReleaseWithoutAnAnswerUnderTwoOuterLevelsWaitsForTheOutermost) {
    for (const bool carriedOut : {true, false}) {
        const std::string what = carriedOut ? "carried out" : "not carried out";
        ASSERT_EQ(sim_220t_restore(kPath), 0);
        PrivilegeExpert fresh(&proxy);
        for (int level = 0; level < 3; ++level) fresh.AcquirePrivilege(0);
        if (carriedOut) {
            proxy.loseReleases(1);
        } else {
            ASSERT_EQ(sim_220t_fail(kPath, 0x200302, EIO, 0, 0, 1), 0);
        }
        EXPECT_ANY_THROW(fresh.ReleasePrivilege(0)) << what;
        const uint64_t standing = carriedOut ? 2 : 3;
        EXPECT_EQ(holds(0), standing) << what;

        fresh.AcquirePrivilege(1);
        EXPECT_EQ(holds(0), standing) << what << ": an acquisition under the outer levels";
        fresh.ReleasePrivilege(1);
        fresh.ReleasePrivilege(0);
        EXPECT_EQ(holds(0), standing - 1) << what << ": the middle release; the outermost level stands";

        EXPECT_NO_THROW(fresh.ReleasePrivilege(0)) << what;
        for (uint32_t privilege = 0; privilege < 4; ++privilege) EXPECT_EQ(holds(privilege), 0u) << what;
        // Settled: the next acquisition releases nothing first.
        const size_t before = sent().size();
        fresh.AcquirePrivilege(3);
        EXPECT_EQ(sent().size(), before + 1) << what;
        fresh.ReleasePrivilege(3);
    }
}

}  // namespace
