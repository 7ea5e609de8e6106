// The privilege guard's order of acquisition and release, its end, which
// never throws, and the release at the end of an operation that reports a
// failure, against a fake privilege expert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/iPrivilegeExpert.h"
#include "support/Exception.h"
#include "support/Raise.h"
#include "unit/api/printOnly/PrintCapture.h"
#include <tamsa.h>

using tamsa::pxie220t::PrivilegeGuard;
using tamsa::pxie220t::withPrivileges;
using testing::InSequence;
using testing::StrictMock;

namespace {

// Used under StrictMock throughout, so a call without a matching expectation fails the test. That
// is how these tests prove the absence of a stray acquire or release as well as the presence of
// the expected ones.
class FakePrivilegeExpert : public tamsa::pxie220t::iPrivilegeExpert {
public:
    MOCK_METHOD(void, AcquirePrivilege, (uint32_t privilege), (override));
    MOCK_METHOD(void, ReleasePrivilege, (uint32_t privilege), (override));
};

// Throws the library's exception by value with the code set in its status, so a mock action or a
// guarded operation can end as a failing library call would.
[[noreturn]] void fail(int32_t code) {
    qxerr::Exception failure;
    qxerr_setCode(&failure.status, code);
    throw failure;
}

// The guard's destructor also runs while another exception unwinds, and a second one escaping
// there would end the process through std::terminate. The check costs nothing at run time and
// breaks the build if the destructor loses its noexcept.
static_assert(std::is_nothrow_destructible_v<PrivilegeGuard>, "a guard's end never throws");

TEST(PrivilegeGuard, AcquiresAscendingAndReleasesDescending) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        // Expectations made while this object lives must be met in the order written. The inner
        // block ends it before the guard is built.
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(0u));
        EXPECT_CALL(expert, AcquirePrivilege(1u));
        EXPECT_CALL(expert, AcquirePrivilege(2u));
        EXPECT_CALL(expert, ReleasePrivilege(2u));
        EXPECT_CALL(expert, ReleasePrivilege(1u));
        EXPECT_CALL(expert, ReleasePrivilege(0u));
    }
    // The ids come unsorted: {2, 0, 1} must reach the expert as 0, 1, 2 and go back as 2, 1, 0.
    // The guard is declared after the expert, so it is destroyed first and its releases still find
    // a live mock.
    PrivilegeGuard guard(&expert, std::vector<uint32_t>{2, 0, 1});
    guard.acquireAll();
}

TEST(PrivilegeGuard, OneIdAndDuplicates) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(3u));
        EXPECT_CALL(expert, ReleasePrivilege(3u));
        // Duplicates are kept, not merged: {1, 2, 1} sorts to 1, 1, 2, which gives two
        // acquisitions of 1, one of 2, and the same calls mirrored on release.
        EXPECT_CALL(expert, AcquirePrivilege(1u)).Times(2);
        EXPECT_CALL(expert, AcquirePrivilege(2u));
        EXPECT_CALL(expert, ReleasePrivilege(2u));
        EXPECT_CALL(expert, ReleasePrivilege(1u)).Times(2);
    }
    {
        // The block ends this guard before the next one is built, because the sequence wants the
        // release of 3 ahead of the first acquisition of 1.
        PrivilegeGuard guard(&expert, 3);
        guard.acquireAll();
    }
    PrivilegeGuard guard(&expert, std::vector<uint32_t>{1, 2, 1});
    guard.acquireAll();
}

TEST(PrivilegeGuard, AFailedAcquisitionReleasesWhatWasAcquiredAndPropagates) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(0u));
        EXPECT_CALL(expert, AcquirePrivilege(1u));
        // The third acquisition throws, so privilege 2 is not held and no release of it is
        // expected. The unwinding has to give back 1 and then 0.
        EXPECT_CALL(expert, AcquirePrivilege(2u)).WillOnce([](uint32_t) { fail(-52031); });
        // A release that fails while the acquisition's error unwinds is dropped.
        EXPECT_CALL(expert, ReleasePrivilege(1u)).WillOnce([](uint32_t) { fail(-52026); });
        EXPECT_CALL(expert, ReleasePrivilege(0u));
    }
    PrintCapture debug;
    // Caught by hand because the code matters: -52031 from the acquisition has to arrive, not
    // -52026 from the release that failed during the unwinding.
    try {
        PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 1, 2});
        guard.acquireAll();
        ADD_FAILURE() << "acquireAll returned";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), -52031);
    }
    // ASSERT stops the test here if the count is wrong, since the next line indexes the first
    // element. The one line belongs to the dropped release; the acquisition's failure is thrown
    // and not printed.
    ASSERT_EQ(debug.lines().size(), 1u);
    EXPECT_NE(debug.lines()[0].find("privilege 1"), std::string::npos) << debug.lines()[0];
}

TEST(PrivilegeGuard, WithoutAcquireAllNothingIsReleased) {
    StrictMock<FakePrivilegeExpert> expert;
    // No expectation is set, so a release at this guard's end would fail the strict mock.
    PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 1, 2, 3});
}

TEST(PrivilegeGuard, AcquireAllTwiceAcquiresOnce) {
    StrictMock<FakePrivilegeExpert> expert;
    // An expectation without Times allows exactly one call, so a second acquireAll that reached
    // the expert would fail here, and so would a second release.
    EXPECT_CALL(expert, AcquirePrivilege(0u));
    EXPECT_CALL(expert, ReleasePrivilege(0u));
    PrivilegeGuard guard(&expert, 0);
    guard.acquireAll();
    guard.acquireAll();
}

// Privileges 0, 1 and 2 acquired; the releases of 2 and 1 fail, in two ways.
void expectReleasesOf2And1ToFail(StrictMock<FakePrivilegeExpert>& expert) {
    InSequence order;
    EXPECT_CALL(expert, AcquirePrivilege(0u));
    EXPECT_CALL(expert, AcquirePrivilege(1u));
    EXPECT_CALL(expert, AcquirePrivilege(2u));
    EXPECT_CALL(expert, ReleasePrivilege(2u)).WillOnce([](uint32_t) { fail(-52024); });
    // This failure is not the library's exception type and has a text but no status code, so the
    // guard must cope with both kinds and still go on to release 0.
    EXPECT_CALL(expert, ReleasePrivilege(1u)).WillOnce([](uint32_t) { throw std::runtime_error("gone"); });
    EXPECT_CALL(expert, ReleasePrivilege(0u));
}

// The library's failure the call throws; one with code 0 when it returns.
qxerr::Exception thrown(const std::function<void()>& call) {
    // Another exception type is not caught here and passes on to the caller.
    try {
        call();
    } catch (const qxerr::Exception& failure) {
        return failure;
    }
    return qxerr::Exception();
}

TEST(PrivilegeGuard, TheGuardsEndDropsAFailedReleaseAndReleasesTheOthers) {
    StrictMock<FakePrivilegeExpert> expert;
    expectReleasesOf2And1ToFail(expert);
    PrintCapture debug;
    // The guard lives inside the checked statement, so its destructor, where the two releases
    // fail, runs under the no-throw check.
    EXPECT_NO_THROW({
        PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 1, 2});
        guard.acquireAll();
    });
    // One line for each dropped failure, in release order: privilege 2 with its code first, then
    // privilege 1 with the runtime_error's text.
    ASSERT_EQ(debug.lines().size(), 2u);
    EXPECT_NE(debug.lines()[0].find("privilege 2"), std::string::npos) << debug.lines()[0];
    EXPECT_NE(debug.lines()[0].find("-52024"), std::string::npos) << debug.lines()[0];
    EXPECT_NE(debug.lines()[1].find("privilege 1"), std::string::npos) << debug.lines()[1];
    EXPECT_NE(debug.lines()[1].find("gone"), std::string::npos) << debug.lines()[1];
}

TEST(PrivilegeGuard, AFailureInsideTheGuardedOperationReleasesOnTheWayOut) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(0u));
        EXPECT_CALL(expert, AcquirePrivilege(3u));
        EXPECT_CALL(expert, ReleasePrivilege(3u));
        EXPECT_CALL(expert, ReleasePrivilege(0u));
    }
    // The exception leaves the block after acquireAll, so the destructor does the releasing during
    // the unwinding, 3 before 0.
    EXPECT_THROW(
        {
            PrivilegeGuard guard(&expert, std::vector<uint32_t>{3, 0});
            guard.acquireAll();
            fail(-1);
        },
        qxerr::Exception);
}

// What the guard writes into a failed release's detail.
const char kHeld2[] = R"("tamsa_debug":{"func":"ReleasePrivilege","msg":"the privilege is still held","privilege":2})";

TEST(PrivilegeGuard, ReleaseAllReleasesEveryOneThenThrowsTheFirstFailureNamingThePrivilege) {
    StrictMock<FakePrivilegeExpert> expert;
    expectReleasesOf2And1ToFail(expert);
    PrintCapture debug;
    PrivilegeGuard guard(&expert, std::vector<uint32_t>{0, 1, 2});
    guard.acquireAll();
    // The guard outlives this call. releaseAll carries on past the failures of 2 and 1 to release
    // 0, and only then throws the first one. The destructor must not try again, since each release
    // is expected once.
    const qxerr::Exception failure = thrown([&] { guard.releaseAll(); });
    EXPECT_EQ(failure.code(), -52024);
    EXPECT_NE(std::string(failure.what()).find(kHeld2), std::string::npos) << failure.what();
    // The later failure is dropped; the guard's end has nothing left to release.
    ASSERT_EQ(debug.lines().size(), 1u);
    EXPECT_NE(debug.lines()[0].find("privilege 1"), std::string::npos) << debug.lines()[0];
}

TEST(PrivilegeGuard, AnOperationThatSucceededReportsAFailedRelease) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(0u));
        EXPECT_CALL(expert, AcquirePrivilege(2u));
        EXPECT_CALL(expert, ReleasePrivilege(2u)).WillOnce([](uint32_t) { fail(-52026); });
        EXPECT_CALL(expert, ReleasePrivilege(0u));
    }
    // Set inside the operation to show that it ran before the failed release took the place of its
    // result 7.
    bool ran = false;
    const qxerr::Exception failure = thrown([&] {
        withPrivileges(&expert, {2, 0}, [&] {
            ran = true;
            return 7;
        });
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(failure.code(), -52026);
    EXPECT_NE(std::string(failure.what()).find(kHeld2), std::string::npos) << failure.what();

    EXPECT_CALL(expert, AcquirePrivilege(3u));
    EXPECT_CALL(expert, ReleasePrivilege(3u));
    // When the release succeeds too, the operation's own return value comes through.
    EXPECT_EQ(withPrivileges(&expert, {3}, [] { return 7; }), 7);
}

TEST(PrivilegeGuard, AnOperationsOwnFailureWinsOverAFailedRelease) {
    StrictMock<FakePrivilegeExpert> expert;
    {
        InSequence order;
        EXPECT_CALL(expert, AcquirePrivilege(1u));
        EXPECT_CALL(expert, ReleasePrivilege(1u)).WillOnce([](uint32_t) { fail(-52026); });
    }
    PrintCapture debug;
    const qxerr::Exception failure = thrown([&] {
        // The operation returns nothing here, so withPrivileges has to work for a void callable as
        // well as for one with a result.
        withPrivileges(&expert, {1}, [] { TAMSA_RAISE(tamsaerr_invParameter).add("func", "operation").raise(); });
    });
    // The operation's error is the one the caller sees; the release's -52026 ends up in a debug
    // line instead.
    EXPECT_EQ(failure.code(), tamsaerr_invParameter);
    ASSERT_EQ(debug.lines().size(), 1u);
    EXPECT_NE(debug.lines()[0].find("privilege 1"), std::string::npos) << debug.lines()[0];
}

}  // namespace
