// The C functions over sessions whose answers the test scripts: the device
// step of the session factory is replaced here, so every name but the test
// session's opens the scripted session the test prepared.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "../../../e2e/api/HostRuntime.h"
#include "ScriptedSession.h"
#include "api/Globals.h"
#include "factory/SessionFactorySteps.h"
#include "support/Raise.h"
#include "support/qxsdbg.h"
#include "tamsa.h"

namespace {
// Holds the one session the next open will receive. Ownership leaves here at that open, so a test
// that opens again must prepare another first.
std::unique_ptr<ScriptedSession> nextSession;
std::string lastDeviceName;
}  // namespace

namespace tamsa {
std::unique_ptr<Session> createDeviceSession(const char* resourceName) {
    // Recorded before the check below, so the name is known even when no session is waiting and
    // the open fails.
    lastDeviceName = resourceName;
    if (!nextSession) {
        TAMSA_RAISE(tamsaerr_deviceNotFound).add("resourceName", resourceName).raise();
    }
    // The move leaves nextSession null: each prepared session opens once, and a further open
    // without a new one raises tamsaerr_deviceNotFound.
    return std::move(nextSession);
}
}  // namespace tamsa

namespace {

[[noreturn]] void raiseCode(int32_t code) { TAMSA_RAISE(code).raise(); }

class LifeCycle : public testing::Test {
protected:
    void SetUp() override {
        hostruntime::reset();
        nextSession = std::make_unique<ScriptedSession>();
        // Borrowed pointer, taken while nextSession still owns the session. It stays usable after
        // the open moves the ownership on, but dangles once the session is closed or nextSession
        // is replaced unopened.
        script = nextSession.get();
        // Cleared only after the assignment above, which may itself destroy a session an earlier
        // test left unopened and so raise the count.
        ScriptedSession::destroyed() = 0;
        // The threshold is process-wide, so it is saved here for TearDown to put back.
        quiet = qxsdbg_settings.threshold;
        qxsdbg_settings.threshold = 0x7FFFFFFF;
    }
    void TearDown() override { qxsdbg_settings.threshold = quiet; }

    ViSession open() {
        ViSession vi = 0;
        // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a
        // function with a result. A test therefore goes on after a failed open.
        EXPECT_EQ(tamsa_init("scripted", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
        return vi;
    }
    std::size_t registered() { return tamsa::getSessionDB().sessions.size(); }

    ScriptedSession* script = nullptr;
    int32_t quiet = 0;
};

TEST_F(LifeCycle, SessionKnowsItsHandle) {
    ViSession vi = open();
    EXPECT_EQ(script->id, vi);
    EXPECT_EQ(lastDeviceName, "scripted");
    tamsa_close(vi);
    EXPECT_EQ(ScriptedSession::destroyed(), 1);
}

TEST_F(LifeCycle, ResetAtInit) {
    struct Case {
        const char* what;
        std::function<void()> reset;
        ViStatus status;
    };
    // Each row is an error raised by the reset during the open, with the status the caller gets.
    // The open gives an unsupported reset a code of its own, tamsaerr_resetNotSupported.
    const Case cases[] = {
        {"not supported", [] { raiseCode(tamsaerr_featureNotSupported); }, tamsaerr_resetNotSupported},
        // compared before translation: -52002 is not the driver's code
        {"device layer not supported", [] { raiseCode(-52002); }, tamsaerr_featureNotSupported},
        {"device missing", [] { raiseCode(-52006); }, tamsaerr_deviceNotFound},
        {"standard failure", [] { throw std::runtime_error("x"); }, tamsaerr_internalSoftware},
    };
    for (const Case& c : cases) {
        nextSession = std::make_unique<ScriptedSession>();
        nextSession->onReset = c.reset;
        // Cleared after the new session is in place: in the first round, the assignment above
        // destroys the unopened session from SetUp, which must not count.
        ScriptedSession::destroyed() = 0;
        const std::size_t before = registered();
        // Starts nonzero, so that the check for 0 below shows the failed open wrote the handle.
        ViSession vi = 77;
        EXPECT_EQ(tamsa_init("scripted", VI_FALSE, 1, &vi), c.status) << c.what;
        EXPECT_EQ(vi, 0U) << c.what;
        EXPECT_EQ(registered(), before) << c.what;
        EXPECT_EQ(ScriptedSession::destroyed(), 1) << c.what << ": destroyed, never registered";
    }
    // Without the flag the same session opens.
    nextSession = std::make_unique<ScriptedSession>();
    nextSession->onReset = [] { raiseCode(tamsaerr_featureNotSupported); };
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init("scripted", VI_FALSE, 0, &vi), VI_SUCCESS);
    // Called directly, the reset returns the code it raised, where the open in the first row
    // turned the same code into tamsaerr_resetNotSupported.
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_featureNotSupported);
    tamsa_close(vi);
}

TEST_F(LifeCycle, FailuresBecomeStatusCodes) {
    ViSession vi = open();
    struct Case {
        const char* what;
        std::function<void()> fail;
        ViStatus status;
    };
    // Some codes are translated, others pass unchanged, and standard exceptions get a status by
    // their type. 0xBFFA8501 has its top bit set, so it is cast to a negative int32_t; 0x3FFA4064
    // is positive and comes back as it is.
    const Case cases[] = {
        {"-52005", [] { raiseCode(-52005); }, tamsaerr_invParameter},
        {"-89130", [] { raiseCode(-89130); }, tamsaerr_deviceNotFound},
        {"manager instance", [] { raiseCode(static_cast<int32_t>(0xBFFA8501U)); }, tamsaerr_trInstanceNotFound},
        {"warning passes as positive status", [] { raiseCode(0x3FFA4064); }, 0x3FFA4064},
        {"unlisted code unchanged", [] { raiseCode(-52013); }, -52013},
        {"allocation", [] { throw std::bad_alloc(); }, tamsaerr_allocationFailed},
        {"standard exception", [] { throw std::out_of_range("x"); }, tamsaerr_internalSoftware},
    };
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    for (const Case& c : cases) {
        // All cases run on the same open session: a failed call must leave the handle usable for
        // the next.
        script->onGetTime = c.fail;
        EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), c.status) << c.what;
    }
    tamsa_close(vi);
}

// A three-character text needs 4 bytes.
TEST_F(LifeCycle, TextBufferProtocolOnAText) {
    ViSession vi = open();
    script->onGetText = [](std::string& text) { text = "abc"; };
    struct Case {
        bool names;
        ViInt32 size;
        bool buffer;
        ViStatus status;
        const char* content;  // expected first bytes, NULL: untouched
        std::size_t padded;   // NUL bytes after the text
    };
    // Size 0 without a buffer asks for the needed size, 4. Size 3 is one short and fails with
    // nothing written, not a cut text. Size 10 gets 3 characters and 7 NULs, so the whole stated
    // size is filled.
    const Case cases[] = {
        {false, 0, false, 4, nullptr, 0},
        {false, 4, true, VI_SUCCESS, "abc", 1},
        {false, 3, true, tamsaerr_invParameter, nullptr, 0},
        {false, 10, true, VI_SUCCESS, "abc", 7},
        {false, -4, true, tamsaerr_invParameter, nullptr, 0},
        {true, 0, false, 4, nullptr, 0},
        {true, 4, true, VI_SUCCESS, "abc", 1},
        {true, 2, true, tamsaerr_invParameter, nullptr, 0},
        {true, -1, true, tamsaerr_invParameter, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::array<char, 16> buffer;
        // Sixteen bytes exceed the largest size passed, 10, so a write past the stated size shows
        // as a changed 'x'.
        buffer.fill('x');
        char* b = c.buffer ? buffer.data() : nullptr;
        const ViStatus status = c.names ? tamsa_GetTimeReferenceNames(vi, c.size, b)
                                        : tamsa_GetAttributeViString(vi, "", 1, c.size, b);
        EXPECT_EQ(status, c.status) << c.names << " " << c.size;
        std::string expected(16, 'x');
        if (c.content != nullptr) {
            // The replaced and the new part have equal length, so expected stays at 16: for size
            // 10, "abc" and 7 NULs, then 6 untouched 'x'.
            expected.replace(0, 3 + c.padded, std::string(c.content) + std::string(c.padded, '\0'));
        }
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected) << c.names << " " << c.size;
    }
    // A failing operation reports itself, whatever the buffer arguments.
    script->onGetText = [](std::string&) { raiseCode(-52006); };
    EXPECT_EQ(tamsa_GetAttributeViString(vi, "", 1, -1, nullptr), tamsaerr_deviceNotFound);
    EXPECT_EQ(tamsa_GetTimeReferenceNames(vi, 0, nullptr), tamsaerr_deviceNotFound);
    tamsa_close(vi);
}

TEST_F(LifeCycle, TextIntoHostHandleHasItsCountAndNoNul) {
    ViSession vi = open();
    script->onGetText = [](std::string& text) { text = "abc"; };
    GwTextHandle handle = nullptr;
    ASSERT_EQ(tamsa_GetAttributeGwTextHandle(vi, "", 1, &handle), VI_SUCCESS);
    // The null handle makes the call allocate: 4 bytes of count and 3 of text, with none for a
    // NUL.
    EXPECT_EQ(hostruntime::state().allocations, std::vector<uint64_t>{7});
    EXPECT_EQ((*handle)->count, 3);
    EXPECT_EQ(std::string((*handle)->text, 3), "abc");
    EXPECT_EQ(hostruntime::blockSize(handle), 7U);

    // Shorter text into the same handle: resized, count follows.
    script->onGetText = [](std::string& text) { text = 'z'; };
    ASSERT_EQ(tamsa_GetAttributeGwTextHandle(vi, "", 1, &handle), VI_SUCCESS);
    // One character needs 4 + 1 = 5 bytes. The handle is no longer null, so it is resized and not
    // allocated anew.
    EXPECT_EQ(hostruntime::state().resizes, std::vector<uint64_t>{5});
    EXPECT_EQ((*handle)->count, 1);
    EXPECT_EQ((*handle)->text[0], 'z');

    // A failing operation: the host is not asked.
    script->onGetText = [](std::string&) { raiseCode(tamsaerr_trAttrNotFound); };
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, "", 1, &handle), tamsaerr_trAttrNotFound);
    // Still the one resize from the shorter text above.
    EXPECT_EQ(hostruntime::state().resizes.size(), 1U);
    hostruntime::freeHandle(handle);

    GwTextHandle text = hostruntime::makeHandle("hello", 5);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "", 1, &text), VI_SUCCESS);
    // Read before the close, which destroys the session script points to.
    EXPECT_EQ(script->lastText, "hello");
    hostruntime::freeHandle(text);
    tamsa_close(vi);
}

TEST_F(LifeCycle, FactoryOrder) {
    // The test session never reaches the device step; near misses do.
    lastDeviceName.clear();
    // Cleared because the name outlives the test that set it; an empty name after the open then
    // shows that the device step was not called.
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("SyncTestInternal___", 0, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(lastDeviceName, "");
    tamsa_close(vi);
    // One added character, a space or an x, is enough to send a name to the device step, and it
    // arrives there unchanged.
    for (const char* name : {"system ", "SyncTestInternal___x", "PXI0::1::INSTR"}) {
        nextSession = std::make_unique<ScriptedSession>();
        ASSERT_EQ(tamsa_init(name, 0, 0, &vi), VI_SUCCESS) << name;
        EXPECT_EQ(lastDeviceName, name);
        tamsa_close(vi);
    }
}

}  // namespace
