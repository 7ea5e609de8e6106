// The C interface of the built library, on the print-only session, with the
// graphical environment's runtime present in this executable. Names that
// are no session name are looked up in the device configuration, so the
// cases run in a simulated machine (its /var/lib/tamsa, not the host's).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ApiCalls.h"
#include "DocumentedStatuses.h"
#include "E2eSupport.h"
#include "HostRuntime.h"
#include "tamsa.h"

// C linkage, so the name has to match a function built without C++ name mangling.
// HeaderIsUsableFromC takes a return of 0 as success.
extern "C" int cClientOpensQueriesAndCloses(void);

namespace {

// What tamsa_error_message returns for a code it has no text for. It is positive as a signed
// status, and unlike the codes it answers for, it has a text of its own.
constexpr ViStatus kStatusUnknown = 0x3FFF0085;

class Api : public testing::Test {
protected:
    // Tests compare exact counts and sizes in the recorded cleanups, allocations and resizes, so
    // an entry left by an earlier test would shift them. GwInitRegistersACleanupThatCloses, for
    // one, expects exactly one cleanup after its first open.
    void SetUp() override { hostruntime::reset(); }
};

// No session is open here, so even 2147483647, the number a first session gets in
// HandlesCountFrom2147483647, must be unknown. The dispatchers report the bad handle, while the
// stubs give the same refusal whatever the handle is.
TEST_F(Api, UnknownHandlesFailEveryDispatcherAndStubsStayUnsupported) {
    for (ViSession vi : {0U, 1U, 2147483647U, 4294967295U}) {
        for (const ApiCall& c : dispatcherCalls()) {
            EXPECT_EQ(c.call(vi), tamsaerr_invalidObject) << c.name << " handle " << vi;
        }
        for (const ApiCall& c : stubCalls()) {
            EXPECT_EQ(c.call(vi), tamsaerr_featureNotSupported) << c.name << " handle " << vi;
        }
    }
    // The handle has to be rejected before any host memory is requested for a result.
    EXPECT_TRUE(hostruntime::state().allocations.empty());
}

TEST_F(Api, PrintOnlySessionAnswersEveryDispatcher) {
    ViSession vi = openPrintOnly();
    // Started after the open, so the constructor's lines are not part of what is searched below.
    StderrCapture capture;
    for (const ApiCall& c : dispatcherCalls()) {
        EXPECT_EQ(c.call(vi), c.printOnlyResult) << c.name;
    }
    for (const ApiCall& c : stubCalls()) {
        EXPECT_EQ(c.call(vi), tamsaerr_featureNotSupported) << c.name;
    }
    const std::string lines = capture.take();
    // Stubs never reach the session.
    EXPECT_EQ(lines.find("calGetOscillatorVoltage"), std::string::npos);
    // Shows that the capture really holds dispatcher output. Without this check, the search for a
    // missing name above would also pass on an empty capture.
    EXPECT_NE(lines.find("{ getTime\n"), std::string::npos);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Api, OutputsAreLeftAsTheCallerHadThem) {
    ViSession vi = openPrintOnly();
    StderrCapture capture;
    // Distinct non-zero values, so that a write of zero or a mix-up between the outputs would
    // show.
    ViUInt32 seconds = 11, nanoseconds = 22;
    ViUInt16 fraction = 33;
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    EXPECT_EQ(seconds, 11U);
    EXPECT_EQ(nanoseconds, 22U);
    EXPECT_EQ(fraction, 33U);
    // Filled to the last byte with no NUL, so that even a lone terminator written by the call
    // would break the comparisons.
    std::array<ViChar, 256> driver{}, firmware{};
    driver.fill('d');
    firmware.fill('f');
    EXPECT_EQ(tamsa_revision_query(vi, driver.data(), firmware.data()), VI_SUCCESS);
    EXPECT_EQ(std::string(driver.begin(), driver.end()), std::string(256, 'd'));
    EXPECT_EQ(std::string(firmware.begin(), firmware.end()), std::string(256, 'f'));
    char expected[64];
    // The session prints the address it was given, so finding the address of this local variable
    // shows that the caller's pointer reaches the session unchanged.
    std::snprintf(expected, sizeof expected, "timeSeconds: %p\n", static_cast<void*>(&seconds));
    EXPECT_NE(messagesOf(capture.take()).find(expected), std::string::npos);
    tamsa_close(vi);
}

TEST_F(Api, SelfTestFillsTheWholeMessageBuffer) {
    ViSession vi = openPrintOnly();
    ViInt16 result = 5;
    // Larger than the 256 bytes the call fills, so a write one byte too far lands in this array
    // and is caught by the check of byte 256. The text has 16 characters, hence NULs are expected
    // from 16 to 255.
    std::array<ViChar, 300> message;
    message.fill('x');
    StderrCapture capture;
    EXPECT_EQ(tamsa_self_test(vi, &result, message.data()), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message.data(), "Self test passed");
    for (std::size_t i = 16; i < 256; ++i) ASSERT_EQ(message[i], '\0') << i;
    EXPECT_EQ(message[256], 'x');
    EXPECT_EQ(capture.take(), "") << "the base's self test prints nothing";

    // With either pointer NULL the call must fail before it writes through the other one, so the
    // result stays 5 and the message keeps its 'x'.
    result = 5;
    EXPECT_EQ(tamsa_self_test(vi, &result, nullptr), tamsaerr_invParameter);
    EXPECT_EQ(result, 5);
    message.fill('x');
    EXPECT_EQ(tamsa_self_test(vi, nullptr, message.data()), tamsaerr_invParameter);
    EXPECT_EQ(message[0], 'x');
    tamsa_close(vi);
}

// The three spellings differ only in case and all open the print-only session, each as a session
// of its own. The second handle is already above the largest signed 32-bit value, so handles must
// be kept and compared as unsigned.
TEST_F(Api, HandlesCountFrom2147483647) {
    ViSession a = 0, b = 0, c = 0;
    ASSERT_EQ(tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &a), VI_SUCCESS);
    ASSERT_EQ(tamsa_init("synctestinternal___", VI_FALSE, VI_FALSE, &b), VI_SUCCESS);
    ASSERT_EQ(tamsa_init("SYNCTESTINTERNAL___", VI_FALSE, VI_FALSE, &c), VI_SUCCESS);
    EXPECT_EQ(a, 2147483647U);
    EXPECT_EQ(b, 2147483648U);
    EXPECT_EQ(c, 2147483649U);
    for (ViSession vi : {a, b, c}) EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(Api, InitFailuresLeaveNoHandle) {
    struct Case {
        const char* resourceName;
        ViStatus status;
    };
    // A trailing space or one underscore too few is enough to miss the session name: it is matched
    // whole, neither trimmed nor by prefix. An empty name counts as a device that is not found, a
    // NULL name as a bad parameter.
    const Case cases[] = {
        {"SyncTestInternal___ ", tamsaerr_deviceNotFound},
        {"SyncTestInternal__", tamsaerr_deviceNotFound},
        {"no such device", tamsaerr_deviceNotFound},
        {"", tamsaerr_deviceNotFound},
        {nullptr, tamsaerr_invParameter},
    };
    for (const Case& c : cases) {
        // Starts non-zero, so that the 0 expected afterwards proves that init wrote to it, even
        // when the name was NULL.
        ViSession vi = 77;
        EXPECT_EQ(tamsa_init(c.resourceName, VI_FALSE, VI_FALSE, &vi), c.status) << (c.resourceName ? c.resourceName : "NULL");
        EXPECT_EQ(vi, 0U);
    }
    EXPECT_EQ(tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, nullptr), tamsaerr_invParameter);
    // None of the failures used up a handle.
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(vi, 2147483647U);
    tamsa_close(vi);
}

// Closing a handle that is already closed, or 0, succeeds, whereas using a closed handle for
// anything else, here a reset, is an error.
TEST_F(Api, CloseIsIdempotentAndEndsTheHandle) {
    ViSession vi = openPrintOnly();
    StderrCapture capture;
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(0), VI_SUCCESS);
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_invalidObject);
    // Just one destructor scope in the output: the first close destroys the session, and the later
    // calls never reach one.
    EXPECT_EQ(messagesOf(capture.take()), "{ ~SessionDebugPrintOnly\n} ~SessionDebugPrintOnly\n");
}

TEST_F(Api, OpeningPrintsTheConstructorsScope) {
    // Must begin before the open, since the constructor prints while tamsa_init is still running.
    StderrCapture capture;
    ViSession vi = openPrintOnly();
    EXPECT_EQ(messagesOf(capture.take()), "{ SessionDebugPrintOnly\n} SessionDebugPrintOnly\n");
    tamsa_close(vi);
}

// The flag is not compared with 1 and not cut to its low byte, since 0x0100 resets too. For
// tamsa_initAdvanced bit 16 does not count: 0x10000 opens without a reset, while 0x10001 resets
// because of its bit 0.
TEST_F(Api, ResetFlagResetsBeforeRegistration) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which lets the table
        // mix two entry points with different parameter lists.
        ViStatus (*open)(ViSession*);
        bool resets;
    };
    const Case cases[] = {
        {"init reset 1", [](ViSession* vi) { return tamsa_init("SyncTestInternal___", 0, 1, vi); }, true},
        {"init reset 0x0100", [](ViSession* vi) { return tamsa_init("SyncTestInternal___", 0, 0x0100, vi); }, true},
        {"init reset 0", [](ViSession* vi) { return tamsa_init("SyncTestInternal___", 0, 0, vi); }, false},
        {"initAdvanced reset 0x10000",
         [](ViSession* vi) { return tamsa_initAdvanced("SyncTestInternal___", 1, "opt", 0x10000, vi); }, false},
        {"initAdvanced reset 0x10001",
         [](ViSession* vi) { return tamsa_initAdvanced("SyncTestInternal___", 1, "opt", 0x10001, vi); }, true},
    };
    for (const Case& c : cases) {
        ViSession vi = 0;
        StderrCapture capture;
        ASSERT_EQ(c.open(&vi), VI_SUCCESS) << c.what;
        const std::string messages = messagesOf(capture.take());
        const std::string opened = "{ SessionDebugPrintOnly\n} SessionDebugPrintOnly\n";
        // Order matters in this comparison: the reset scope has to come after the constructor's
        // scope has ended, and without the flag nothing may follow the constructor.
        EXPECT_EQ(messages, c.resets ? opened + "{ reset\n} reset\n" : opened) << c.what;
        EXPECT_NE(vi, 0U);
        tamsa_close(vi);
    }
}

TEST_F(Api, GwInitRegistersACleanupThatCloses) {
    // A reference to the live record, not a copy, so the calls below show up in it as they happen.
    auto& host = hostruntime::state();
    ViSession vi = 0;
    ASSERT_EQ(tamsa_GWInit("SyncTestInternal___", 0, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(host.cleanups.size(), 1U);
    EXPECT_EQ(host.cleanups[0].argument, vi);
    // Mode 2 goes with registering the procedure; the removal in tamsa_GWClose below passes mode
    // 0.
    EXPECT_EQ(host.cleanups[0].mode, 2);
    // The environment runs the procedure: the session is closed.
    EXPECT_EQ(host.cleanups[0].procedure(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_invalidObject);

    ASSERT_EQ(tamsa_GWInitAdvanced("SyncTestInternal___", 1, "", 0, &vi), VI_SUCCESS);
    ASSERT_EQ(host.cleanups.size(), 2U);
    EXPECT_EQ(host.cleanups[1].mode, 2);
    EXPECT_EQ(tamsa_GWClose(vi), VI_SUCCESS);
    // The record is a log of calls, so a removal makes it grow from 2 to 3 instead of shrinking
    // it. The removal has to name the same procedure and argument as the registration it undoes.
    ASSERT_EQ(host.cleanups.size(), 3U);
    EXPECT_EQ(host.cleanups[2].procedure, host.cleanups[1].procedure);
    EXPECT_EQ(host.cleanups[2].argument, vi);
    EXPECT_EQ(host.cleanups[2].mode, 0);
    EXPECT_EQ(tamsa_reset(vi), tamsaerr_invalidObject);

    // Nothing to register or remove for a failed open and for handle 0.
    EXPECT_EQ(tamsa_GWInit("unknown", 0, 0, &vi), tamsaerr_deviceNotFound);
    EXPECT_EQ(tamsa_GWClose(0), VI_SUCCESS);
    // Still 3, so neither the failed open nor the close of handle 0 called the environment.
    EXPECT_EQ(host.cleanups.size(), 3U);
}

TEST_F(Api, StatusMessagesAreTheDocumentedTexts) {
    for (const DocumentedStatus& s : kDocumentedStatuses) {
        std::array<char, 300> buffer;
        // A filler that is not NUL, so the padding after the text and the untouched byte 256 can
        // be told apart.
        buffer.fill('\x55');
        // Handle 0 is no session, so this also shows that texts can be asked for without one.
        ASSERT_EQ(tamsa_error_message(0, static_cast<ViStatus>(s.code), buffer.data()), VI_SUCCESS) << std::hex << s.code;
        EXPECT_STREQ(buffer.data(), s.text) << std::hex << s.code;
        const std::size_t length = std::strlen(s.text);
        // At most 255 characters, which leaves room for the terminating NUL within the 256 bytes.
        ASSERT_LE(length, 255U);
        for (std::size_t i = length; i < 256; ++i) ASSERT_EQ(buffer[i], '\0') << std::hex << s.code << " byte " << i;
        EXPECT_EQ(buffer[256], '\x55') << "exactly 256 bytes are written";
    }
    // Pins the size of the table, so that an entry dropped by accident does not just make the loop
    // above shorter.
    EXPECT_EQ(std::size(kDocumentedStatuses), 90U);
}

TEST_F(Api, CodesWithoutTextAreNamedByNumber) {
    struct Case {
        ViStatus code;
        const char* text;
    };
    // The number is printed as eight upper-case hex digits of the 32-bit pattern, so the negative
    // -52006 becomes 4294967296 - 52006 = 0xFFFF34DA. Success, code 0, has no text either.
    const Case cases[] = {
        {0, "Unknown status value 0x00000000"},
        {static_cast<ViStatus>(0xBFFA917EU), "Unknown status value 0xBFFA917E"},
        {static_cast<ViStatus>(0xBFFA400CU), "Unknown status value 0xBFFA400C"},
        {-52006, "Unknown status value 0xFFFF34DA"},
        {1, "Unknown status value 0x00000001"},
    };
    for (const Case& c : cases) {
        char buffer[256];
        // The status says that the code is unknown, yet the buffer is filled all the same. The
        // handle 12345 is not open and makes no difference.
        EXPECT_EQ(tamsa_error_message(12345, c.code, buffer), kStatusUnknown);
        EXPECT_STREQ(buffer, c.text);
    }
    char buffer[256];
    EXPECT_EQ(tamsa_error_message(0, kStatusUnknown, buffer), VI_SUCCESS);
    EXPECT_STREQ(buffer, "The status code passed to the operation could not be interpreted.");
    // Warning and error of the same low bits are different codes.
    char warning[256], error[256];
    tamsa_error_message(0, 0x3FFA403C, warning);
    tamsa_error_message(0, static_cast<ViStatus>(0xBFFA403CU), error);
    EXPECT_STRNE(warning, error);
    EXPECT_EQ(tamsa_error_message(0, 0, nullptr), tamsaerr_invParameter);
}

// The two character-buffer dispatchers on an empty text, which needs 1 byte.
TEST_F(Api, TextBufferProtocol) {
    ViSession vi = openPrintOnly();
    struct Case {
        const char* what;
        bool names;          // tamsa_GetTimeReferenceNames, else tamsa_GetAttributeViString
        ViInt32 bufferSize;
        bool buffer;         // pass a buffer, else NULL
        char firstByte;      // the buffer's first byte before the call
        ViStatus status;
        std::size_t written; // bytes set to NUL from the start
    };
    // A size of 0 asks for the needed size, which comes back as the positive status 1. The two
    // functions differ on a buffer passed along with size 0: the attribute call refuses it
    // whatever it holds, while the names call accepts it as a query if its first byte is NUL.
    const Case cases[] = {
        {"attr size query", false, 0, false, 'x', 1, 0},
        {"attr size 0 with buffer", false, 0, true, 'x', tamsaerr_invParameter, 0},
        {"attr size 0 with empty buffer", false, 0, true, '\0', tamsaerr_invParameter, 0},
        {"attr exact size", false, 1, true, 'x', VI_SUCCESS, 1},
        {"attr padded", false, 10, true, 'x', VI_SUCCESS, 10},
        {"attr no buffer", false, 5, false, 'x', tamsaerr_invParameter, 0},
        {"attr negative size", false, -1, true, 'x', tamsaerr_invParameter, 0},
        {"attr most negative size", false, INT32_MIN, true, 'x', tamsaerr_invParameter, 0},
        {"names size query", true, 0, false, 'x', 1, 0},
        {"names size query on empty buffer", true, 0, true, '\0', 1, 0},
        {"names size 0 with text in buffer", true, 0, true, 'x', tamsaerr_invParameter, 0},
        {"names padded", true, 4, true, 'x', VI_SUCCESS, 4},
        {"names no buffer", true, 4, false, 'x', tamsaerr_invParameter, 0},
        {"names negative size", true, -5, true, 'x', tamsaerr_invParameter, 0},
    };
    StderrCapture capture;
    for (const Case& c : cases) {
        // Longer than the largest size passed, 10, so bytes written past the stated size are
        // noticed.
        std::array<char, 16> buffer;
        buffer.fill('x');
        buffer[0] = c.firstByte;
        char* b = c.buffer ? buffer.data() : nullptr;
        const ViStatus status = c.names ? tamsa_GetTimeReferenceNames(vi, c.bufferSize, b)
                                        : tamsa_GetAttributeViString(vi, "PFI0", 1150000, c.bufferSize, b);
        EXPECT_EQ(status, c.status) << c.what;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // A successful call pads the whole stated size with NULs: for "attr padded", bytes 0
            // to 9 become NUL and 10 to 15 stay 'x'. Where nothing is written, byte 0 must still
            // be the one the case put there, which for some cases is itself a NUL.
            const char expected = i < c.written ? '\0' : (i == 0 ? c.firstByte : 'x');
            ASSERT_EQ(buffer[i], expected) << c.what << " byte " << i;
        }
    }
    tamsa_close(vi);
}

TEST_F(Api, TextIntoHostHandle) {
    ViSession vi = openPrintOnly();
    auto& host = hostruntime::state();
    StderrCapture capture;

    // A NULL handle asks the library to allocate one. The empty text needs a block of 4 bytes,
    // with a count of 0.
    GwTextHandle handle = nullptr;
    ASSERT_EQ(tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1150000, &handle), VI_SUCCESS);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(host.allocations, std::vector<uint64_t>{4});
    EXPECT_EQ((*handle)->count, 0);

    // An existing handle is resized, not replaced.
    GwTextHandle existing = hostruntime::makeHandle("old text", 8);
    // A handle points to a pointer to the block, so a resize can move the block while the handle
    // keeps its value. This copy serves to check that. The block of 8 characters shrinks to the 4
    // bytes of an empty text.
    GwTextHandle kept = existing;
    ASSERT_EQ(tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1150000, &existing), VI_SUCCESS);
    EXPECT_EQ(existing, kept);
    EXPECT_EQ(host.resizes, std::vector<uint64_t>{4});
    EXPECT_EQ((*existing)->count, 0);
    EXPECT_EQ(hostruntime::blockSize(existing), 4U);

    // Refusals of the environment leave the handle as it was.
    host.failResize = true;
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1150000, &existing), tamsaerr_allocationFailed);
    EXPECT_EQ(existing, kept);
    // Each refusal has its own path: failResize hits the existing handle above, failAllocation the
    // NULL one here, which must stay NULL.
    host.failAllocation = true;
    GwTextHandle none = nullptr;
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1150000, &none), tamsaerr_allocationFailed);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi, "PFI0", 1150000, nullptr), tamsaerr_invParameter);

    // An unknown handle fails before the environment is asked.
    host = hostruntime::State{};
    EXPECT_EQ(tamsa_GetAttributeGwTextHandle(vi + 1, "PFI0", 1150000, &none), tamsaerr_invalidObject);
    EXPECT_TRUE(host.allocations.empty());

    // The caller owns both handles, the one the library allocated as well as the one it resized;
    // closing the session is not relied on to free them.
    hostruntime::freeHandle(handle);
    hostruntime::freeHandle(existing);
    tamsa_close(vi);
}

TEST_F(Api, TextFromHostHandle) {
    ViSession vi = openPrintOnly();
    struct Case {
        const char* what;
        const char* bytes;
        int32_t count;
        ViStatus status;
        const char* printed;  // the "value: " line, or NULL when the operation is not reached
    };
    // The count limits the text, so "abcdef" with count 3 prints "abc" with no NUL needed in the
    // block. A NUL inside the counted bytes ends it sooner: "ab\0cd" with count 5 prints "ab". A
    // negative count fails before the session is called.
    const Case cases[] = {
        {"empty text", "", 0, VI_SUCCESS, "value: \n"},
        {"counted text without NUL", "abcdef", 3, VI_SUCCESS, "value: abc\n"},
        {"embedded NUL ends the text", "ab\0cd", 5, VI_SUCCESS, "value: ab\n"},
        {"negative count", "abc", -1, tamsaerr_internalSoftware, nullptr},
    };
    for (const Case& c : cases) {
        GwTextHandle handle = hostruntime::makeHandle(c.bytes, c.count);
        // One capture for each case, so an empty output for the negative count cannot be hidden by
        // lines of earlier cases.
        StderrCapture capture;
        EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "PFI0", 1150001, &handle), c.status) << c.what;
        const std::string messages = messagesOf(capture.take());
        if (c.printed != nullptr) {
            EXPECT_NE(messages.find(std::string("{ setAttributeViString\nactiveItem: PFI0\nattribute: 1150001\n") +
                                    c.printed),
                      std::string::npos)
                << c.what << "\n" << messages;
        } else {
            EXPECT_EQ(messages, "") << c.what;
        }
        hostruntime::freeHandle(handle);
    }

    // The NULL can sit at three levels: the pointer to the handle, the handle itself, or the block
    // it points to. All three are refused as bad parameters.
    GwTextBlock* noBlock = nullptr;
    GwTextHandle emptyHandle = &noBlock;
    GwTextHandle noHandle = nullptr;
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "", 0, nullptr), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "", 0, &noHandle), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi, "", 0, &emptyHandle), tamsaerr_invParameter);
    // The handle is looked up before the text is examined.
    EXPECT_EQ(tamsa_SetAttributeGwTextHandle(vi + 1, "", 0, nullptr), tamsaerr_invalidObject);
    tamsa_close(vi);
}

TEST_F(Api, ViSessionAttributesDoNothing) {
    ViSession value = 5;
    // Neither 0 nor 99 is an open session, and NULL pointers are passed too: these two functions
    // check nothing, unlike the dispatchers, and leave the output as it was.
    EXPECT_EQ(tamsa_GetAttributeViSession(0, nullptr, 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(tamsa_GetAttributeViSession(99, "x", 1, &value), VI_SUCCESS);
    EXPECT_EQ(value, 5U);
    EXPECT_EQ(tamsa_SetAttributeViSession(99, nullptr, 1, 2), VI_SUCCESS);
}

// No error is kept for later: every call reports none, with the code 0 and
// the empty text in a buffer of at least one byte, and nothing beyond.
TEST_F(Api, ErrorInfoReportsNoError) {
    const ViSession vi = openPrintOnly();
    // "abc" and "\0bc" each fill 4 bytes with their terminator. Only the first byte may change,
    // even for size 4, so this call does not pad the buffer as tamsa_GetAttributeViString does.
    const struct {
        ViSession vi;
        ViInt32 bufferSize;
        const char* text;  // the buffer's 4 bytes after the call
    } cases[] = {
        {vi, 4, "\0bc"}, {vi, 1, "\0bc"}, {99, 4, "\0bc"}, {0, 4, "\0bc"},
        {vi, 0, "abc"},  {vi, -1, "abc"}, {vi, INT32_MIN, "abc"},
    };
    for (const auto& c : cases) {
        ViStatus code = 7;
        char text[4] = "abc";
        EXPECT_EQ(tamsa_GetErrorInfo(c.vi, &code, c.bufferSize, text), VI_SUCCESS) << c.bufferSize;
        EXPECT_EQ(code, VI_SUCCESS) << c.bufferSize;
        // Built with an explicit length, because a C string comparison would stop at the leading
        // NUL and miss changes in the bytes after it.
        EXPECT_EQ(std::string(text, 4), std::string(c.text, 4)) << c.bufferSize;
    }
    // After a failed call too.
    EXPECT_EQ(tamsa_GetAttributeViString(vi, "", 0, 1, nullptr), tamsaerr_invParameter);
    ViStatus code = 7;
    char text[4] = "abc";
    EXPECT_EQ(tamsa_GetErrorInfo(vi, &code, 4, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_SUCCESS);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tamsa_GetErrorInfo(0, nullptr, -1, nullptr), VI_SUCCESS);
    EXPECT_EQ(tamsa_GetErrorInfo(0, nullptr, 4, nullptr), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// A program that ends without closing its sessions: they are destroyed at
// exit, and their destructors still find what they print with.
TEST_F(Api, SessionsLeftOpenAreDestroyedAtExit) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Flushed before the fork; otherwise the child would inherit the unwritten text and print it a
    // second time when it exits.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The sessions print to standard error, so descriptor 2 of the child becomes the pipe.
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        ViSession a = 0, b = 0;
        tamsa_init("SyncTestInternal___", 0, 0, &a);
        tamsa_init("SyncTestInternal___", 0, 0, &b);
        tamsa_close(a);
        // std::exit runs the destructors of static objects, which is what destroys session b;
        // _exit would skip them. The code 3 tells the parent that the self test gave another
        // status than expected.
        std::exit(tamsa_self_test(b, nullptr, nullptr) == tamsaerr_invParameter ? 0 : 3);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the data.
    close(pipeEnds[1]);
    std::string output;
    char chunk[512];
    // Reads to the end before waiting for the child, since a child blocked on a full pipe would
    // never exit.
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Two constructor scopes, then the destructor of a from tamsa_close, then that of b at exit.
    // If b were not destroyed, the last pair would be missing.
    EXPECT_EQ(messagesOf(output), "{ SessionDebugPrintOnly\n} SessionDebugPrintOnly\n"
                                  "{ SessionDebugPrintOnly\n} SessionDebugPrintOnly\n"
                                  "{ ~SessionDebugPrintOnly\n} ~SessionDebugPrintOnly\n"
                                  "{ ~SessionDebugPrintOnly\n} ~SessionDebugPrintOnly\n");
}

TEST_F(Api, HeaderIsUsableFromC) { EXPECT_EQ(cClientOpensQueriesAndCloses(), 0); }

TEST_F(Api, LibraryExportsExactlyTheInterface) {
    const std::set<std::string> expected = {
        "tamsa_AdjustTime_beta", "tamsa_CalAdjustClk10PhaseVoltage", "tamsa_CalAdjustDDSInitialPhase",
        "tamsa_CalAdjustDDSStartPulsePhaseVoltage", "tamsa_CalAdjustOscillatorVoltage",
        "tamsa_CalGetClk10PhaseVoltage", "tamsa_CalGetDDSInitialPhase", "tamsa_CalGetDDSStartPulsePhaseVoltage",
        "tamsa_CalGetOscillatorVoltage", "tamsa_ChangeExtCalPassword", "tamsa_ClearClock",
        "tamsa_ClearFutureTimeEvents", "tamsa_CloseExtCal", "tamsa_ConfigureFPGA", "tamsa_ConfigureLogicBlock",
        "tamsa_ConnectClkTerminals", "tamsa_ConnectSWTrigToTerminal", "tamsa_ConnectTrigTerminals",
        "tamsa_CreateClock", "tamsa_CreateFutureTimeEvent", "tamsa_DisableGPSTimestamping",
        "tamsa_DisableIRIGTimestamping", "tamsa_DisableTimeStampTrigger", "tamsa_DisconnectClkTerminals",
        "tamsa_DisconnectSWTrigFromTerminal", "tamsa_DisconnectTrigTerminals", "tamsa_DownloadFPGABitArray",
        "tamsa_EnableGPSTimestamping", "tamsa_EnableIRIGTimestamping", "tamsa_EnableTimeStampTrigger",
        "tamsa_EnableTimeStampTriggerWithDecimation", "tamsa_GWClose", "tamsa_GWInit", "tamsa_GWInitAdvanced",
        "tamsa_Get1588Time", "tamsa_GetAttributeGwTextHandle", "tamsa_GetAttributeViBoolean",
        "tamsa_GetAttributeViInt32", "tamsa_GetAttributeViReal64", "tamsa_GetAttributeViSession",
        "tamsa_GetAttributeViString", "tamsa_GetClkTerminalConnectionInfo", "tamsa_GetErrorInfo",
        "tamsa_GetExtCalLastDateAndTime", "tamsa_GetExtCalLastTemp", "tamsa_GetExtCalRecommendedInterval",
        "tamsa_GetLocation", "tamsa_GetLogicBlockConfiguration", "tamsa_GetLogicBlockReservationStatus",
        "tamsa_GetSWTrigConnectionInfo", "tamsa_GetTime", "tamsa_GetTimeReferenceNames",
        "tamsa_GetTrigTerminalConnectionInfo", "tamsa_GetVelocity", "tamsa_InitExtCal", "tamsa_MeasureFrequency",
        "tamsa_MeasureFrequencyEx", "tamsa_PersistConfig", "tamsa_ProgramLogicBlock", "tamsa_ReadCurrentTemperature",
        "tamsa_ReadLastGPSTimestamp", "tamsa_ReadLastIRIGTimestamp", "tamsa_ReadMultipleTriggerTimeStamp",
        "tamsa_ReadTriggerTimeStamp", "tamsa_ReserveLogicBlock", "tamsa_ResetFrequency", "tamsa_SendSoftwareTrigger",
        "tamsa_SetAttributeGwTextHandle", "tamsa_SetAttributeViBoolean", "tamsa_SetAttributeViInt32",
        "tamsa_SetAttributeViReal64", "tamsa_SetAttributeViSession", "tamsa_SetAttributeViString", "tamsa_SetTime",
        "tamsa_SetTimeReference1588OrdinaryClock", "tamsa_SetTimeReference8021AS",
        "tamsa_SetTimeReferenceFreeRunning", "tamsa_SetTimeReferenceGPS", "tamsa_SetTimeReferenceIRIG",
        "tamsa_SetTimeReferencePPS", "tamsa_Start1588", "tamsa_Start8021AS", "tamsa_StartPTP", "tamsa_Stop1588",
        "tamsa_Stop8021AS", "tamsa_StopPTP", "tamsa_UnreserveLogicBlock", "tamsa_close", "tamsa_error_message",
        "tamsa_init", "tamsa_initAdvanced", "tamsa_reset", "tamsa_revision_query", "tamsa_self_test",
    };
    // A set drops duplicates silently, so the count catches a name entered twice as well as one
    // lost from the list.
    ASSERT_EQ(expected.size(), 94U);
    // Lists the dynamic symbols that the library itself defines, leaving out those it imports. The
    // quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + TAMSA_LIBRARY_FILE + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        // Takes lines of the form address, type and name. The widths are one less than the arrays,
        // leaving room for the NUL.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) exported.insert(name);
    }
    // pclose returns the command's exit status, so a failed nm is reported as such and not as a
    // set of missing names.
    ASSERT_EQ(pclose(pipe), 0) << command;
    // Equality works both ways: a function that is no longer exported fails the test, and so does
    // an internal symbol that leaks out.
    EXPECT_EQ(exported, expected);
}

}  // namespace
