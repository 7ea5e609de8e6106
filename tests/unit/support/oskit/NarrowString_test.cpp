/*
 * Converts wide text to narrow text under chosen locales and checks the bytes that come out. The
 * string tests go through NarrowString, whose result depends on the program's global locale, so
 * LocaleScope switches that and puts it back afterwards. The last two tests call IConv::convert
 * directly to see its errors and its output limit.
 */
#include "support/oskit/NarrowString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "support/oskit/IConv.h"
#include "support/oskit/InvalidLocale.h"
#include "support/oskit/WideString.h"

namespace {

using qx::oskit::NarrowString;
using qx::oskit::WideString;

// Switches the program's locale for one test and back.
class LocaleScope {
public:
    // A null name only queries. The result is copied into a string because a later setlocale may
    // overwrite it.
    explicit LocaleScope(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        // An unknown name yields null and leaves the locale as it was.
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(NarrowStringTest, FromTextAndRange) {
    // The cast picks the constructor taking text; null gives an empty string.
    EXPECT_STREQ(NarrowString(static_cast<const char*>(nullptr)).data(), "");
    EXPECT_TRUE(NarrowString(static_cast<const char*>(nullptr)).isEmpty());
    const char source[] = "libcurlport.so.13";
    EXPECT_STREQ(NarrowString(source).data(), source);
    // The end is exclusive: offsets 3 to 6 give "curl".
    const NarrowString part(source + 3, source + 7);
    EXPECT_STREQ(part.data(), "curl");
    EXPECT_EQ(part.size(), 4u);
}

TEST(NarrowStringTest, ConvertsToTheLocalesCharacterSetWithQuestionMarksForTheRest) {
    // In this locale each character without an equivalent becomes one question mark, so the length
    // in characters is kept.
    LocaleScope scope("C");
    const struct {
        const wchar_t* wide;
        const char* narrow;
    } cases[] = {
        {L"", ""},
        {L"QXSSLINIT_Init", "QXSSLINIT_Init"},
        {L"caf\u00e9", "caf?"},
        {L"\u00df\u00dfx\u20ac", "??x?"},
    };
    for (const auto& c : cases) {
        const NarrowString converted{WideString(c.wide)};
        EXPECT_STREQ(converted.data(), c.narrow);
        EXPECT_EQ(converted.size(), std::string(c.narrow).size());
    }
}

TEST(NarrowStringTest, AUtf8LocaleGetsUtf8) {
    LocaleScope scope("C.UTF-8");
    if (!scope.active()) {
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    }
    // Six wide characters become nine bytes: two for the e-acute and three for the euro sign.
    EXPECT_STREQ(NarrowString(WideString(L"caf\u00e9 \u20ac")).data(), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(NarrowStringTest, AnUnknownCharacterSetIsAnInvalidLocale) {
    const wchar_t input[] = L"x";
    char output[8];
    char* cursor = output;
    EXPECT_THROW(qx::oskit::osdep::IConv::convert(input, input + 1, cursor, output + sizeof output, "NO-SUCH-SET-42"),
                 qx::oskit::exception::InvalidLocale);
    // The cursor is passed by reference, so its unchanged value shows that nothing was written
    // before the throw.
    EXPECT_EQ(cursor, output);
}

TEST(NarrowStringTest, ConvertStopsAtTheEndOfTheOutput) {
    const wchar_t input[] = L"abcdef";
    char output[4] = {'-', '-', '-', '-'};
    char* cursor = output;
    // The end given is one short of the array. Three of the six characters fit, a full output
    // raises no error, and the last dash shows that nothing went past the end.
    qx::oskit::osdep::IConv::convert(input, input + 6, cursor, output + 3, "ASCII");
    EXPECT_EQ(cursor, output + 3);
    EXPECT_EQ(std::string(output, 4), "abc-");
}

}  // namespace
