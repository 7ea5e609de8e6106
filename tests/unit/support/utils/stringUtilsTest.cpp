#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/utils.h"

namespace {

// The bytes in a heap block of exactly their size, so that a read past the
// end is caught by the address sanitizer.
class ExactBytes {
public:
    explicit ExactBytes(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size() ? bytes.size() : 1])
    {
        std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    const char* begin() const { return data_.get(); }
    const char* end() const { return data_.get() + size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

int compareExact(const std::string& left, const std::string& right)
{
    ExactBytes l(left);
    ExactBytes r(right);
    return compareCaseFolded(l.begin(), l.end(), r.begin(), r.end());
}

TEST(compareCaseFolded, ThreeWayComparison)
{
    using namespace std::string_literals;
    struct Case {
        std::string left;
        std::string right;
        int result;
    };
    const Case cases[] = {
        {"SyncTestInternal___", "synctestinternal___", 0},
        {"SYSTEM", "system", 0},
        {"systemX", "system", 1},
        {"system", "systemX", -1},
        {"sys", "system", -1},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a", "B", -1},
        {"b", "A", 1},
        {"stra\xC3\x9F" "e", "STRASSE", 0},         // sharp s folds to ss
        {"\xC3\x9F", "st", -1},                      // the second s of the folding decides
        {"\xEF\xAC\x83x", "FFIX", 0},                // the ffi ligature refills across three letters
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", 0},         // fullwidth A and a
        {"\xE2\x85\xA0", "\xE2\x85\xB0", 0},         // Roman numeral one
        {"\xC3\xA9", "z", 1},                        // code points compare unsigned
        {"\xCE\xA3", "\xCF\x83", -1},                // Greek is not folded
        {"a\0b"s, "a\0c"s, -1},                      // an embedded NUL ends nothing
        {"a\0B"s, "A\0b"s, 0},
        {"\xC3", "\xC3\xA9", -1},                    // a sequence cut short by the end of the range
        {"\x80", "\xC2\x80", 0},                     // a stray continuation byte is its own code point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.left) + " vs " + testing::PrintToString(c.right));
        EXPECT_EQ(compareExact(c.left, c.right), c.result);
        EXPECT_EQ(compareExact(c.right, c.left), -c.result);
    }
}

TEST(utf8DecodeNext, DecodesOneSequenceAndAdvances)
{
    struct Case {
        std::string bytes;
        uint32_t codePoint;
        std::ptrdiff_t advance;
    };
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\x7F", 0x7F, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80", 128, 1},
        {"\xBF", 0xBF, 1},
        {"\xF8\x80\x80\x80\x80", 0xF8, 1},
        {"\xFF", 0xFF, 1},
        // Following bytes are not checked to be continuation bytes.
        {"\xC3\x41", 0xC1, 2},
        {std::string("\xE0\x00\x00", 3), 0x0, 3},
        // Cut short by the end of the range: the lead byte alone.
        {"\xC3", 0xC3, 1},
        {"\xE2\x82", 0xE2, 1},
        {"\xF0\x9F\x98", 0xF0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        ExactBytes bytes(c.bytes);
        const char* cursor = bytes.begin();
        EXPECT_EQ(utf8DecodeNext(cursor, bytes.end()), c.codePoint);
        EXPECT_EQ(cursor - bytes.begin(), c.advance);
    }
}

TEST(utf8DecodeNext, WalksATextWithinItsRange)
{
    ExactBytes bytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82");
    std::vector<uint32_t> decoded;
    for (const char* cursor = bytes.begin(); cursor < bytes.end();) {
        decoded.push_back(utf8DecodeNext(cursor, bytes.end()));
    }
    EXPECT_EQ(decoded, (std::vector<uint32_t>{0x61, 0xE9, 0x20AC, 0x1F600, 0xE2, 0x82}));

    const char* atEnd = bytes.end();
    EXPECT_EQ(utf8DecodeNext(atEnd, bytes.end()), 0u);
    EXPECT_EQ(atEnd, bytes.end());
}

TEST(asciiToLower, OnlyAsciiCapitalsChange)
{
    for (int value = -128; value < 128; ++value) {
        const char c = static_cast<char>(value);
        const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        EXPECT_EQ(asciiToLower(c), expected) << value;
    }
}

TEST(toLowerWithoutColons, DropsColonsAndLowersAsciiLetters)
{
    struct Case {
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"00:1A:2B", "001a2b"},
        {"", ""},
        {":::", ""},
        {"AbC", "abc"},
        {"\xC3\x84:B", "\xC3\x84" "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toLowerWithoutColons(c.text), c.result) << c.text;
    }
}

TEST(getIpAddress, UnknownOrEmptyNamesGiveTheEmptyText)
{
    EXPECT_EQ(getIpAddress(""), "");
    EXPECT_EQ(getIpAddress("no-such-interface-0"), "");
}

TEST(getVersionTable, NineVersionTextsEndedByNull)
{
    const char* const* table = getVersionTable();
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 9; ++i) {
        ASSERT_NE(table[i], nullptr) << i;
        const std::string text = table[i];
        EXPECT_EQ(text.rfind("nQXVersion_", 0), 0u) << text;
        EXPECT_NE(text.find('=', 11), std::string::npos) << text;
    }
    EXPECT_EQ(table[9], nullptr);
}

} // namespace
