/*
 * Checks the driver's status codes: how codes of lower layers are translated, and the table of
 * message texts behind the lookup. The translation runs over listed input and output pairs. The
 * table is walked directly for its order and padding, then searched for its longest text, which
 * the lookup must copy whole into a caller's buffer. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "api/StatusCodes.h"

namespace {

using tamsa::translateStatusCode;

// Lets a code be written in hex although its top bit is set: 0xBFFA4016 becomes -1074118634, where
// the bare literal would be refused as narrowing in the braces below.
constexpr int32_t s(uint32_t bits) { return static_cast<int32_t>(bits); }

TEST(Translation, LowerLayersCodesBecomeDriverCodes) {
    struct Case {
        int32_t in;
        int32_t out;
    };
    // Codes are matched one by one, not by range: -89162 is translated, while its neighbour -89163
    // comes back as it went in.
    const Case cases[] = {
        // time-synchronisation manager
        {s(0xBFFA8501), s(0xBFFA4066)}, {s(0xBFFA8502), s(0xBFFA406E)},
        // route library
        {-89168, s(0xBFFA4005)}, {-89162, s(0xBFFA403B)}, {-89161, s(0xBFFA403B)},
        {-89160, s(0xBFFA403A)}, {-89159, s(0xBFFA403A)}, {-89158, s(0xBFFA4039)}, {-89157, s(0xBFFA4039)},
        {-89150, s(0xBFFA4032)}, {-89136, s(0xBFFA4032)}, {-89133, s(0xBFFA4032)}, {-89122, s(0xBFFA4032)},
        {-89120, s(0xBFFA4032)}, {-89142, s(0xBFFA4038)}, {-89141, s(0xBFFA4037)},
        {-89140, s(0xBFFA4046)}, {-89126, s(0xBFFA4046)}, {-89125, s(0xBFFA4046)}, {-89124, s(0xBFFA4046)},
        {-89139, s(0xBFFA405F)},
        {-89138, s(0xBFFF0042)}, {-89137, s(0xBFFF0042)}, {-89135, s(0xBFFF0042)}, {-89134, s(0xBFFF0042)},
        {-89132, s(0xBFFF0042)}, {-89127, s(0xBFFF0042)}, {-89123, s(0xBFFF0042)},
        {-89130, s(0xBFFA4016)}, {-89129, s(0xBFFA4036)}, {-89106, s(0xBFFA4036)}, {-89121, s(0xBFFA4033)},
        // device-access layer
        {-52000, s(0xBFFF003C)}, {-52001, s(0xBFFF003C)}, {-52012, s(0xBFFF003C)}, {-52002, s(0xBFFA4003)},
        {-52003, s(0xBFFA4005)}, {-52004, s(0xBFFA4005)}, {-52005, s(0xBFFF0078)}, {-52006, s(0xBFFA4016)},
        {-52007, s(0xBFFA400B)}, {-52010, s(0xBFFA401F)}, {-52017, s(0xBFFA4002)}, {-52018, s(0xBFFA4018)},
        {-52024, s(0xBFFA406F)}, {-52031, s(0xBFFA4046)},
        // passed up unchanged
        {s(0xBFFA4016), s(0xBFFA4016)}, {s(0xBFFA4000), s(0xBFFA4000)}, {s(0xBFFA406F), s(0xBFFA406F)},
        {s(0xBFFA4070), s(0xBFFA4070)}, {s(0xBFFF000E), s(0xBFFF000E)}, {0x3FFA4064, 0x3FFA4064},
        {s(0xBFFA917E), s(0xBFFA917E)}, {-89163, -89163}, {-89156, -89156}, {-89131, -89131},
        {-89128, -89128}, {-52008, -52008}, {-52013, -52013}, {-411350, -411350}, {411369, 411369}, {0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateStatusCode(c.in), c.out) << c.in;
    }
}

TEST(MessageTable, OrderedWithoutDuplicatesAndPadded) {
    std::set<uint32_t> codes;
    for (std::size_t i = 0; i < tamsa::kStatusMessageCount; ++i) {
        const tamsa::StatusMessage& m = tamsa::kStatusMessages[i];
        EXPECT_TRUE(codes.insert(m.code).second) << std::hex << m.code;
        EXPECT_NE(m.code, 0U);
        if (i > 0) {
            // Compared as signed numbers, so the table runs strictly downward, with 0xBFFA406F
            // before 0xBFFA4016.
            EXPECT_GT(s(tamsa::kStatusMessages[i - 1].code), s(m.code)) << i;
        }
        // The bounded search keeps a text without a NUL from being read past its array; its length
        // then equals the array's size and the next line stops the test.
        const std::size_t length = strnlen(m.text, sizeof m.text);
        ASSERT_LT(length, sizeof m.text);
        for (std::size_t b = length; b < sizeof m.text; ++b) ASSERT_EQ(m.text[b], '\0');
    }
}

TEST(MessageLookup, LongestTextEndsInOneNul) {
    char buffer[257];
    // A guard just past the 256 bytes that 255 characters and their NUL fill; it is checked after
    // both lookups.
    buffer[256] = 'x';
    ASSERT_EQ(tamsa::lookupStatusMessage(s(0xBFFA406F), buffer), VI_SUCCESS);
    // 155 characters; the longest of the table has 255.
    std::size_t longest = 0;
    uint32_t longestCode = 0;
    for (const auto& m : tamsa::kStatusMessages) {
        if (std::strlen(m.text) > longest) {
            longest = std::strlen(m.text);
            longestCode = m.code;
        }
    }
    ASSERT_EQ(longest, 255U);
    ASSERT_EQ(tamsa::lookupStatusMessage(s(longestCode), buffer), VI_SUCCESS);
    EXPECT_EQ(std::strlen(buffer), 255U);
    EXPECT_EQ(buffer[255], '\0');
    EXPECT_EQ(buffer[256], 'x');
}

}  // namespace
