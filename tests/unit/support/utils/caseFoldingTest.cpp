// Case folding checked against the Unicode Character Database's
// CaseFolding.txt, read at run time.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/utils.h"

namespace {

const char* const caseFoldingFile = "/usr/share/unicode/CaseFolding.txt";

// Both ends belong to the range.
struct Range {
    uint32_t first;
    uint32_t last;
};
// The part of Unicode that the comparison is expected to fold. The tests demand the database's
// folding inside these ranges and no change outside them.
const Range foldedRanges[] = {{65, 562}, {7680, 7835}, {8544, 8559}, {9398, 9423}, {0xFB00, 0xFB06}, {65313, 65338}};

bool inFoldedRanges(uint32_t cp)
{
    for (const Range& r : foldedRanges) {
        if (cp >= r.first && cp <= r.last) {
            return true;
        }
    }
    return false;
}

// The full case folding: statuses C and F.
std::map<uint32_t, std::vector<uint32_t>> readFullFolding()
{
    std::map<uint32_t, std::vector<uint32_t>> table;
    std::ifstream in(caseFoldingFile);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#' the position is npos and the whole line stays. A pure comment line becomes
        // empty and is dropped below for having too few fields.
        line = line.substr(0, line.find('#'));
        std::vector<std::string> fields;
        std::stringstream fieldStream(line);
        std::string field;
        while (std::getline(fieldStream, field, ';')) {
            fields.push_back(field);
        }
        if (fields.size() < 3) {
            continue;
        }
        // Reading through a stream removes the blank that follows the semicolon; the raw field "
        // C" would match neither letter.
        std::stringstream status(fields[1]);
        std::string s;
        status >> s;
        // Simple (S) and Turkic (T) entries must be skipped: some repeat a code point that also
        // has a full folding and would overwrite it in the table.
        if (s != "C" && s != "F") {
            continue;
        }
        // A full folding can hold several code points: U+00DF maps to 0073 0073.
        std::vector<uint32_t> mapping;
        std::stringstream codes(fields[2]);
        std::string code;
        while (codes >> code) {
            mapping.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 16)));
        }
        table[static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16))] = mapping;
    }
    return table;
}

// Encodes one code point in one to four bytes: U+017F gives 0xC0 | 5 and 0x80 | 0x3F, that is C5
// BF. Surrogates and values above U+10FFFF are not rejected, so callers pass valid code points.
std::string utf8(uint32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string utf8(const std::vector<uint32_t>& cps)
{
    std::string out;
    for (uint32_t cp : cps) {
        out += utf8(cp);
    }
    return out;
}

std::vector<uint32_t> fold(uint32_t cp)
{
    uint32_t out[caseFoldMaxLength] = {};
    const int n = caseFoldCodePoint(cp, out);
    // A length outside the limits gives an empty result. It equals no expected folding, so the
    // test fails instead of reading past the array.
    if (n < 1 || n > caseFoldMaxLength) {
        return {};
    }
    return std::vector<uint32_t>(out, out + n);
}

class CaseFoldingOracle : public ::testing::Test {
protected:
    // The file is parsed once for the suite; the tests share the table and only read it.
    static void SetUpTestSuite() { table_ = new std::map<uint32_t, std::vector<uint32_t>>(readFullFolding()); }
    static void TearDownTestSuite()
    {
        delete table_;
        table_ = nullptr;
    }
    // Guards against a missing or truncated file. With an empty table each code point would be
    // expected to fold to itself, and the failures would point at the wrong cause.
    void SetUp() override { ASSERT_GT(table_->size(), 1000u) << "cannot read " << caseFoldingFile; }

    static std::vector<uint32_t> expected(uint32_t cp)
    {
        auto it = table_->find(cp);
        // A code point that the database does not list folds to itself.
        return it != table_->end() ? it->second : std::vector<uint32_t>{cp};
    }

    static std::map<uint32_t, std::vector<uint32_t>>* table_;
};

std::map<uint32_t, std::vector<uint32_t>>* CaseFoldingOracle::table_ = nullptr;

TEST_F(CaseFoldingOracle, EveryCodePointOfTheFoldedRangesFoldsAsTheDatabaseSays)
{
    for (const Range& r : foldedRanges) {
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            EXPECT_EQ(fold(cp), expected(cp)) << "U+" << std::hex << cp;
        }
    }
}

TEST_F(CaseFoldingOracle, FoldingsOutsideTheRangesAreNotApplied)
{
    for (const auto& [cp, mapping] : *table_) {
        if (!inFoldedRanges(cp)) {
            EXPECT_EQ(fold(cp), std::vector<uint32_t>{cp}) << "U+" << std::hex << cp;
        }
    }
    // 64 and 563 are the direct neighbours of the first range. The last two values lie above the
    // Unicode maximum and must also come back unchanged.
    for (uint32_t cp : {0u, 64u, 563u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(fold(cp), std::vector<uint32_t>{cp}) << "U+" << std::hex << cp;
    }
}

TEST_F(CaseFoldingOracle, EveryCodePointOfTheRangesComparesEqualToItsFolding)
{
    for (const Range& r : foldedRanges) {
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            // The brackets show whether the comparison stays in step when a folding changes the
            // length: after U+00DF against "ss" the ">" must still meet ">".
            const std::string original = std::string("<").append(utf8(cp)).append(">");
            const std::string folded = std::string("<").append(utf8(expected(cp))).append(">");
            EXPECT_EQ(compareCaseFolded(original, folded), 0) << "U+" << std::hex << cp;
            EXPECT_EQ(compareCaseFolded(folded, original), 0) << "U+" << std::hex << cp;
            EXPECT_EQ(caseFolded(original), caseFolded(folded)) << "U+" << std::hex << cp;
        }
    }
}

TEST_F(CaseFoldingOracle, CodePointsWithDifferentFoldingsCompareUnequalAndAntisymmetric)
{
    for (const Range& r : foldedRanges) {
        // Stops one short of the end, because each code point is paired with its successor.
        for (uint32_t cp = r.first; cp < r.last; ++cp) {
            const std::vector<uint32_t> a = expected(cp);
            const std::vector<uint32_t> b = expected(cp + 1);
            // Vectors compare element by element, so the order is that of the folded code points.
            // 'A' and 'B' give 97 < 98 and thus -1; 'Z' and '[' give 122 > 91 and thus 1. The
            // result must be exactly -1, 0 or 1, not just have the right sign.
            const int expectedOrder = a == b ? 0 : (a < b ? -1 : 1);
            EXPECT_EQ(compareCaseFolded(utf8(cp), utf8(cp + 1)), expectedOrder) << "U+" << std::hex << cp;
            EXPECT_EQ(compareCaseFolded(utf8(cp + 1), utf8(cp)), -expectedOrder) << "U+" << std::hex << cp;
            EXPECT_EQ(caseFolded(utf8(cp)) == caseFolded(utf8(cp + 1)), expectedOrder == 0)
                << "U+" << std::hex << cp;
        }
    }
}

TEST_F(CaseFoldingOracle, OtherScriptsStayDistinctFromTheirFoldings)
{
    // Greek capital sigma and small sigma, Cyrillic capital A and small a,
    // capital sharp s and "ss": the database folds them, this comparison not.
    for (uint32_t cp : {0x3A3u, 0x410u, 0x1E9Eu}) {
        // Without an entry, expected() would return the code point itself and the check below
        // would compare a text with its own copy.
        ASSERT_NE(table_->count(cp), 0u);
        EXPECT_NE(compareCaseFolded(utf8(cp), utf8(expected(cp))), 0) << "U+" << std::hex << cp;
    }
}

} // namespace
