/*
 * Pins down how WideString manages its storage. Construction allocates exactly what the text
 * needs, growth doubles the needed size, and a terminator always follows the text without counting
 * towards capacity. The tests also cover appends from the string's own buffer, backward search,
 * sizes that would overflow 32 bits, and ownership after moves and copies.
 */
#include "support/oskit/WideString.h"

#include <gtest/gtest.h>

#include <string>

#include "support/oskit/OutOfRange.h"

namespace {

using qx::oskit::WideString;

std::wstring text(const WideString& s) { return std::wstring(s.begin(), s.end()); }

TEST(WideStringTest, ConstructorsAllocateExactlyAndTerminate) {
    const WideString fromNull(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(fromNull.isEmpty());
    EXPECT_EQ(fromNull.size(), 0u);
    // Even with a capacity of zero, c_str() must point at a terminator.
    EXPECT_EQ(fromNull.c_str()[0], L'\0');
    EXPECT_EQ(fromNull.capacity(), 0u);

    const wchar_t source[] = L"timing";
    const struct {
        const char* name;
        WideString value;
        std::wstring expected;
    } cases[] = {
        {"text", WideString(L"abc"), L"abc"},
        {"range", WideString(source + 1, source + 4), L"imi"},
        {"fill", WideString(3, L'x'), L"xxx"},
        {"concatenation", WideString(WideString(L"lib"), WideString(L"foo")), L"libfoo"},
        {"copy", WideString(WideString(L"copy")), L"copy"},
        {"empty range", WideString(source, source), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.value), c.expected);
        EXPECT_EQ(c.value.size(), c.expected.size());
        EXPECT_EQ(c.value.capacity(), c.expected.size());
        EXPECT_EQ(c.value.c_str()[c.value.size()], L'\0');
    }
}

TEST(WideStringTest, AppendDoublesTheNeededCapacity) {
    WideString s(static_cast<const wchar_t*>(nullptr));
    s.append(L"0123456789");
    EXPECT_EQ(text(s), L"0123456789");
    // The needed length of 10 is doubled.
    EXPECT_EQ(s.capacity(), 20u);

    // Kept to detect reallocation: after an append that fits, the text must still start at this
    // address.
    const wchar_t* storage = s.begin();
    s.append(L"abcdefghij");  // fits: no new storage
    EXPECT_EQ(s.begin(), storage);
    EXPECT_EQ(s.capacity(), 20u);
    // 21 characters no longer fit in 20, so the capacity becomes 2 * 21 = 42, not twice the old
    // one.
    s.append(L"!");
    EXPECT_EQ(s.capacity(), 42u);
    EXPECT_EQ(text(s), L"0123456789abcdefghij!");
    EXPECT_EQ(s.c_str()[s.size()], L'\0');

    s.append(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(s.size(), 21u);
}

TEST(WideStringTest, AppendingItsOwnTextSurvivesTheMove) {
    WideString s(L"abcdef");  // full: the append must grow
    // The source lies in the buffer being replaced, so it must be copied before the old storage is
    // freed.
    s.append(s.begin(), s.begin() + 3);
    EXPECT_EQ(text(s), L"abcdefabc");
    // Nine needed characters doubled gave a capacity of 18, so this append just fits and copies
    // within a single buffer.
    s.append(s);
    EXPECT_EQ(text(s), L"abcdefabcabcdefabc");
}

TEST(WideStringTest, RfindFindsTheLastOccurrenceStartingAtOrBeforeStart) {
    const WideString hay(L"/opt/x/foo/");
    // The start limits where a match may begin, not where it ends: "x/f" begins at 5, so a start
    // of 4 misses it. An empty needle matches at the start given, capped at the length 11. The
    // last needle is longer than the text, where an unsigned length difference would wrap.
    const struct {
        const wchar_t* needle;
        uint32_t start;
        uint32_t expected;
    } cases[] = {
        {L"/", WideString::npos, 10},
        {L"/", 9, 6},
        {L"/", 0, 0},
        {L"x/f", WideString::npos, 5},
        {L"x/f", 4, WideString::npos},
        {L"q", WideString::npos, WideString::npos},
        {L"", WideString::npos, 11},
        {L"", 3, 3},
        {L"/opt/x/foo/+", WideString::npos, WideString::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hay.rfind(c.needle, c.start), c.expected) << std::wstring(c.needle).size() << " at " << c.start;
    }
    EXPECT_EQ(WideString(L"").rfind(L"a"), WideString::npos);
    EXPECT_EQ(WideString(L"").rfind(L""), 0u);
}

TEST(WideStringTest, SizesBeyondThirtyTwoBitStorageAreRefusedBeforeAllocating) {
    // With the terminator this is 0x40000000 characters of 4 bytes, exactly 2^32. In the next
    // line, adding the terminator alone would already wrap to zero.
    EXPECT_THROW(WideString(0x3FFFFFFFu, L'x'), qx::oskit::exception::OutOfRange);
    EXPECT_THROW(WideString(0xFFFFFFFFu, L'x'), qx::oskit::exception::OutOfRange);
}

TEST(WideStringTest, MoveAndAssignmentKeepOneOwner) {
    WideString a(L"alpha");
    WideString b(std::move(a));
    EXPECT_EQ(text(b), L"alpha");
    // A moved-from string is empty but usable: it still has a terminator and can grow again.
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.c_str()[0], L'\0');
    a.append(L"again");
    EXPECT_EQ(text(a), L"again");
    b = a;
    // If the assignment had shared storage, destroying a would leave b dangling.
    a.destroy();
    EXPECT_EQ(text(b), L"again");
    const WideString& same = b;
    // Self-assignment through an alias: freeing the old storage before copying would lose the
    // text.
    b = same;
    EXPECT_EQ(text(b), L"again");
}

}  // namespace
