/*
 * Builds each oskit exception type directly and reads back its message, code and the file and line
 * it was constructed with. The codes follow two patterns: some types have a fixed one, while
 * PosixError derives its code from the system error it is given. The last test walks the
 * SafeInteger helpers up to the largest value that fits and one step past it, where each must
 * throw OutOfRange instead of wrapping.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "support/oskit/Exception.h"
#include "support/oskit/InvalidLocale.h"
#include "support/oskit/OSException.h"
#include "support/oskit/OutOfRange.h"
#include "support/oskit/PosixError.h"
#include "support/oskit/SafeInteger.h"

namespace {

using qx::oskit::NarrowString;
namespace exc = qx::oskit::exception;
namespace osdep = qx::oskit::osdep;

TEST(OskitExceptionTest, MessagesAndCodes) {
    const exc::Exception base("base.cpp", 1);
    const exc::OutOfRange range("range.cpp", 2);
    const exc::InvalidLocale locale("locale.cpp", 3);
    // The trailing 19 does not come back from getCode(); the table below expects 42 for this
    // object.
    const osdep::OSException os("os.cpp", 4, NarrowString("device gone"), 19);
    struct Case {
        // A reference, so the table does not slice the derived objects; the four locals above have
        // to outlive it.
        const exc::Exception& e;
        const char* what;
        // Signed: a code with the top bit set, such as 0x8ABC7007, is negative here, hence the
        // casts in the table.
        int32_t code;
        const char* file;
        int32_t line;
    } cases[] = {
        {base, "unspecified exception", -1, "base.cpp", 1},
        {range, "Out of range", static_cast<int32_t>(0x8ABC7007u), "range.cpp", 2},
        {locale, "Invalid locale", static_cast<int32_t>(0x8ABC7024u), "locale.cpp", 3},
        {os, "device gone", 42, "os.cpp", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading the message through std::exception shows that what() is overridden, not merely
        // hidden.
        const std::exception& standard = c.e;
        EXPECT_STREQ(standard.what(), c.what);
        EXPECT_EQ(c.e.getCode(), c.code);
        EXPECT_STREQ(c.e.file(), c.file);
        EXPECT_EQ(c.e.line(), c.line);
    }
}

TEST(OskitExceptionTest, PosixErrorCodeFollowsTheSystemError) {
    // 0 stays 0 and ENOENT becomes 7; the other two, even the negative -1, share 42.
    const struct {
        int32_t systemError;
        int32_t code;
    } cases[] = {{0, 0}, {ENOENT, 7}, {EACCES, 42}, {-1, 42}};
    for (const auto& c : cases) {
        const osdep::PosixError error("p.cpp", 9, NarrowString("msg"), c.systemError);
        EXPECT_EQ(error.getCode(), c.code) << c.systemError;
        EXPECT_EQ(error.getSystemError(), c.systemError);
    }
}

TEST(OskitExceptionTest, CopyKeepsSiteMessageAndValue) {
    // Held in an optional so that the original can be destroyed while its copy lives on.
    std::optional<osdep::PosixError> original(std::in_place, "site.cpp", 303, NarrowString("undefined symbol: x"),
                                              ENOENT);
    const osdep::PosixError copy(*original);
    original.reset();  // the copy owns its own message
    EXPECT_STREQ(copy.what(), "undefined symbol: x");
    EXPECT_STREQ(copy.file(), "site.cpp");
    EXPECT_EQ(copy.line(), 303);
    EXPECT_EQ(copy.getSystemError(), ENOENT);
    EXPECT_EQ(copy.getCode(), 7);
}

TEST(OskitSizeRuleTest, CountsAndStorageMustFitThirtyTwoBits) {
    using namespace qx::oskit;
    EXPECT_EQ(toCount(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_THROW(toCount(0x100000000ull), exc::OutOfRange);
    EXPECT_EQ(countWithTerminator(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_THROW(countWithTerminator(0xFFFFFFFFu), exc::OutOfRange);
    // One terminator is added before multiplying: (0x3FFFFFFE + 1) * 4 = 0xFFFFFFFC still fits,
    // while one element more gives exactly 2^32.
    EXPECT_EQ(storageBytes(0x3FFFFFFEu, 4), 0xFFFFFFFCu);
    EXPECT_THROW(storageBytes(0x3FFFFFFFu, 4), exc::OutOfRange);
    EXPECT_EQ(storageBytes(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
    EXPECT_THROW(storageBytes(0xFFFFFFFFu, 1), exc::OutOfRange);
    // The limit is lower here: 0x7FFFFFFF is the largest value whose double still fits 32 bits.
    EXPECT_EQ(checkNeeded(0x7FFFFFFFu), 0x7FFFFFFFu);
    EXPECT_THROW(checkNeeded(0x80000000u), exc::OutOfRange);
    // EXPECT_THROW would not give access to the exception, and its recorded site matters: it names
    // SafeInteger, not this caller.
    try {
        storageBytes(0x40000000u, 4);
        FAIL();
    } catch (const exc::OutOfRange& e) {
        EXPECT_EQ(e.getCode(), static_cast<int32_t>(0x8ABC7007u));
        EXPECT_NE(std::strstr(e.file(), "SafeInteger"), nullptr);
    }
}

}  // namespace
