/*
 * Checks the text that the print-only session sends to the debug output: value formats, escaping,
 * masking, source locations, and the behaviour of thresholds, hooks and exceptions. Each test
 * calls operations while a PrintCapture is alive and compares the messages, which are an opening
 * line, one line per parameter and a closing line. The order of the two objects matters: a session
 * created before the capture leaves its constructor and destructor lines out, one created after it
 * and destroyed before the check brings them in. Tests that change qxsdbg_settings do so after
 * creating the capture, whose destructor puts the settings back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "PrintCapture.h"
#include "api/SessionDebugPrintOnly.h"

namespace {

using Messages = std::vector<std::string>;

// The arguments sit at the edges of their types, so a value formatted with the wrong width or sign
// shows: 4294967295 must not turn into -1, nor -5 into a large unsigned number. The real value is
// shown with six significant digits, 1234567.0 as 1.23457e+06.
TEST(PrintOnly, ValuesAreFormattedByType) {
    tamsa::SessionDebugPrintOnly session;
    PrintCapture capture;
    session.setAttributeViBoolean("PFI0", 1150005, 1);
    session.setAttributeViInt32("", 4294967295U, -5);
    session.setAttributeViReal64("x", 0, 1234567.0);
    session.adjustTimeBeta(18446744073709551615ULL, 0);
    session.createFutureTimeEvent("PXI_Trig0", -1, 4294967295U, 7, 65535);
    EXPECT_EQ(capture.messages(), (Messages{
        "{ setAttributeViBoolean", "activeItem: PFI0", "attribute: 1150005", "value: 1", "} setAttributeViBoolean",
        "{ setAttributeViInt32", "activeItem: ", "attribute: 4294967295", "value: -5", "} setAttributeViInt32",
        "{ setAttributeViReal64", "activeItem: x", "attribute: 0", "value: 1.23457e+06", "} setAttributeViReal64",
        "{ adjustTimeBeta", "timeReferenceNanos: 18446744073709551615", "timeKeeperNanos: 0", "} adjustTimeBeta",
        "{ createFutureTimeEvent", "terminal: PXI_Trig0", "outputLevel: -1", "timeSeconds: 4294967295",
        "timeNanoseconds: 7", "timeFractionalNanoseconds: 65535", "} createFutureTimeEvent"}));
}

TEST(PrintOnly, PointersAreShownNotReadAndNullTextIsNamed) {
    tamsa::SessionDebugPrintOnly session;
    PrintCapture capture;
    ViUInt32 seconds = 1;
    session.getTime(&seconds, nullptr, nullptr);
    session.clearClock(nullptr);
    std::string text = "kept";
    session.getAttributeViString("PFI1", 3, text);
    char expected[64];
    // The expected text is made with %p as well, because the look of a pointer, and of a null one,
    // depends on the platform's C library.
    std::snprintf(expected, sizeof expected, "timeSeconds: %p", static_cast<void*>(&seconds));
    char null[64];
    std::snprintf(null, sizeof null, "timeNanoseconds: %p", static_cast<void*>(nullptr));
    const Messages messages = capture.messages();
    // Three parameters, one and three, each group with an opening and a closing line: 5 + 3 + 5 =
    // 13. The fixed indices below rely on this layout, with clearClock starting at 5 and
    // getAttributeViString at 8.
    ASSERT_EQ(messages.size(), 13U);
    EXPECT_EQ(messages[1], expected);
    EXPECT_EQ(messages[2], null);
    EXPECT_EQ(messages[6], "terminal: (null)");
    EXPECT_EQ(messages[11], "valueString: kept");
    // The print-only session shows the current content of outputs passed by reference and leaves
    // them unchanged, as it does the variable behind a pointer.
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(seconds, 1U);
}

// A caller's text cannot steer the terminal that shows the lines: control
// characters and bytes that are no UTF-8 are escaped, quotes and
// backslashes as in the status details, so that an escape reads as one.
TEST(PrintOnly, TextsAreEscapedAndLongOnesCutWithAMark) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"PFI0", "PFI0"},
        {"a\nb\r\tc", R"(a\nb\r\tc)"},
        // Retitling the terminal, and a cursor move in its C1 form.
        {"\x1b]0;title\x07", R"(\u001b]0;title\u0007)"},
        {"\xc2\x9b" "2J", R"(\u009b2J)"},
        {"\x7f\x01", R"(\u007f\u0001)"},
        {"say \"\\n\"", R"(say \"\\n\")"},
        // Characters beyond ASCII as they are.
        {"\xc2\xb5s \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xb5s \xe2\x82\xac \xf0\x9f\x98\x80"},
        // No UTF-8: a stray byte, a cut-short sequence, an overlong form, a
        // surrogate, a code point past U+10FFFF.
        {"\xff", R"(\u00ff)"},
        {"\xe2\x82", R"(\u00e2\u0082)"},
        {"\xc0\xaf", R"(\u00c0\u00af)"},
        {"\xed\xa0\x80", R"(\u00ed\u00a0\u0080)"},
        {"\xf4\x90\x80\x80", R"(\u00f4\u0090\u0080\u0080)"},
    };
    tamsa::SessionDebugPrintOnly session;
    for (const auto& c : cases) {
        // A new capture for each case, so that the parameter line is at index 1 each time.
        PrintCapture capture;
        session.clearClock(c.text);
        ASSERT_EQ(capture.messages().size(), 3U);
        EXPECT_EQ(capture.messages()[1], std::string("terminal: ") + c.shown);
    }

    // Far beyond the limit of 256 shown characters. The mark after the cut gives the length of the
    // caller's text in bytes, not that of the shown part.
    const std::string longText(10240, 'a');
    PrintCapture capture;
    const std::string escaped = "\x1b" + longText;
    session.setAttributeViString(longText.c_str(), 1150811, escaped.c_str());
    const Messages messages = capture.messages();
    ASSERT_EQ(messages.size(), 5U);
    EXPECT_EQ(messages[1], "activeItem: " + std::string(256, 'a') + "... (10240 bytes, cut)");
    // An escape is never cut in two.
    EXPECT_EQ(messages[3], R"(value: \u001b)" + std::string(250, 'a') + "... (10241 bytes, cut)");
    // Checked on the raw lines, so the location prefix and the line feed count towards the length
    // too.
    for (const std::string& line : capture.lines()) {
        EXPECT_LT(line.size(), 511U);
    }
}

// The file column holds each site's unit whole, by its path below the
// source folder: the session's own file, and the operation list, whose
// lines the operations' bodies are expanded from.
TEST(PrintOnly, LinesNameTheirSourceFileWhole) {
    // Comes before the session, and the block below ends the session's life before the lines are
    // read, so that constructor and destructor lines are both recorded.
    PrintCapture capture;
    {
        tamsa::SessionDebugPrintOnly session;
        session.clearClock("PFI0");
    }
    std::vector<std::string> files;
    for (const std::string& line : capture.lines()) {
        // "[", the component in 10, "|", the file in 32, "|".
        ASSERT_GT(line.size(), 44U);
        EXPECT_EQ(line[11], '|');
        EXPECT_EQ(line[44], '|');
        // The name is padded with spaces on the left to fill its 32 characters; these are stripped
        // before the comparison.
        files.push_back(line.substr(12, 32).substr(line.substr(12, 32).find_first_not_of(' ')));
    }
    const std::string session = "api/SessionDebugPrintOnly.cpp";
    const std::string list = "api/SessionOperations.def";
    // Seven lines: two from the constructor, three from clearClock, two from the destructor.
    EXPECT_EQ(files, (std::vector<std::string>{session, session, list, list, list, session, session}));
}

// The mask has eight asterisks for a password of 1, 6 or 20 characters and for a null one, so
// neither its length nor its absence can be read from the output.
TEST(PrintOnly, PasswordsAreMasked) {
    tamsa::SessionDebugPrintOnly session;
    PrintCapture capture;
    session.changeExtCalPassword("secret", "a much longer secret");
    session.initExtCal("x");
    session.initExtCal(nullptr);
    EXPECT_EQ(capture.messages(), (Messages{
        "{ changeExtCalPassword", "oldPassword: ********", "newPassword: ********", "} changeExtCalPassword",
        "{ initExtCal", "password: ********", "} initExtCal",
        "{ initExtCal", "password: ********", "} initExtCal"}));
}

// Records hook calls. The hooks are lambdas without captures, so they reach the test's local
// object through current(), which has to be set before an operation runs.
struct HookCalls {
    std::vector<std::string> entered;
    std::vector<intptr_t> left;
    static HookCalls*& current() {
        static HookCalls* c = nullptr;
        return c;
    }
};

// The operations print at level 0x2000: a threshold equal to it or below lets them through, 0x2001
// already silences them. Lines and hook calls in a Case are per operation and are doubled in the
// checks because two operations are called.
TEST(PrintOnly, ThresholdAboveItsLevelSilencesItAndSkipsTheHooks) {
    tamsa::SessionDebugPrintOnly session;
    struct Case {
        int32_t threshold;
        std::size_t lines;
        std::size_t hookCalls;
    };
    for (const Case c : {Case{0x2001, 0, 0}, Case{0x7FFFFFFF, 0, 0}, Case{0x2000, 3, 1}, Case{0, 3, 1}}) {
        PrintCapture capture;
        HookCalls hooks;
        HookCalls::current() = &hooks;
        qxsdbg_settings.threshold = c.threshold;
        qxsdbg_settings.enter = [](const qxsdbg_Location*, const char* name) -> intptr_t {
            HookCalls::current()->entered.emplace_back(name);
            // An arbitrary token; finding it again in left shows that the leave hook is given what
            // the enter hook returned.
            return 42;
        };
        qxsdbg_settings.leave = [](intptr_t token) { HookCalls::current()->left.push_back(token); };
        ViReal64 temperature = 0;
        session.readCurrentTemperature(&temperature);
        session.getExtCalLastTemp(&temperature);
        EXPECT_EQ(capture.lines().size(), 2 * c.lines) << c.threshold;
        EXPECT_EQ(hooks.entered.size(), 2 * c.hookCalls) << c.threshold;
        if (c.hookCalls != 0) {
            EXPECT_EQ(hooks.entered, (std::vector<std::string>{"readCurrentTemperature", "getExtCalLastTemp"}));
            EXPECT_EQ(hooks.left, (std::vector<intptr_t>{42, 42}));
        } else {
            EXPECT_TRUE(hooks.left.empty());
        }
    }
}

TEST(PrintOnly, ScopeLeftByAnExceptionSaysSo) {
    tamsa::SessionDebugPrintOnly session;
    PrintCapture capture;
    // Replaces the capture's own output function, so it must store the lines itself. It does so
    // before throwing, which is why the line that fails still appears among the messages.
    qxsdbg_settings.output = [](const char* line) {
        static bool thrown = false;
        PrintCapture::instance()->mutableLines().emplace_back(line);
        // Throws on the second parameter only. The value line is then missing, and the closing
        // line, printed while the exception unwinds the scope, gets through.
        if (!thrown && std::string(line).find("attribute: ") != std::string::npos) {
            thrown = true;
            throw std::runtime_error("output failed");
        }
    };
    EXPECT_THROW(session.setAttributeViInt32("PFI0", 7, 1), std::runtime_error);
    EXPECT_EQ(capture.messages(), (Messages{"{ setAttributeViInt32", "activeItem: PFI0", "attribute: 7",
                                            "} (uncaught_exception) setAttributeViInt32"}));
}

// A hook or the output may also fail as the scope opens: the failure still
// reaches the caller, and an opening line already printed is closed.
TEST(PrintOnly, ScopeFailingAsItOpensPassesTheFailureOn) {
    tamsa::SessionDebugPrintOnly session;
    {
        PrintCapture capture;
        // The opening line is printed before the enter hook runs, so it is already out when the
        // hook throws and has to be matched by a closing line.
        qxsdbg_settings.enter = [](const qxsdbg_Location*, const char*) -> intptr_t {
            throw std::runtime_error("enter failed");
        };
        EXPECT_THROW(session.setTimeReferenceGPS(), std::runtime_error);
        EXPECT_EQ(capture.messages(),
                  (Messages{"{ setTimeReferenceGPS", "} (uncaught_exception) setTimeReferenceGPS"}));
    }
    {
        PrintCapture capture;
        // Here the opening line itself fails. Each call is stored before it throws, so the single
        // message shows that no closing line was attempted.
        qxsdbg_settings.output = [](const char* line) {
            PrintCapture::instance()->mutableLines().emplace_back(line);
            throw std::runtime_error("output failed");
        };
        EXPECT_THROW(session.setTimeReferenceGPS(), std::runtime_error);
        EXPECT_EQ(capture.messages(), (Messages{"{ setTimeReferenceGPS"}));
    }
}

TEST(PrintOnly, FactoryIgnoresItsEntryAndMakesAFreshSession) {
    // Created before the session, to record the constructor's and the destructor's lines.
    PrintCapture capture;
    std::unique_ptr<tamsa::Session> session = tamsa::createDebugPrintOnlySession(nullptr);
    ASSERT_NE(dynamic_cast<tamsa::SessionDebugPrintOnly*>(session.get()), nullptr);
    EXPECT_EQ(session->id, 0U);
    EXPECT_FALSE(session->hasDevice);
    // The self test is the base's: it prints nothing.
    ViInt16 result = 1;
    char message[256];
    session->selfTest(&result, message);
    EXPECT_EQ(result, 0);
    // This is unique_ptr's reset, not the session's operation of that name: it destroys the
    // session, so that the destructor's lines are there for the check.
    session.reset();
    EXPECT_EQ(capture.messages(), (Messages{"{ SessionDebugPrintOnly", "} SessionDebugPrintOnly",
                                            "{ ~SessionDebugPrintOnly", "} ~SessionDebugPrintOnly"}));
}

}  // namespace
