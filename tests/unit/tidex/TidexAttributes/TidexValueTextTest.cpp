// The text forms of real numbers exchanged with the service.
#include "tidex/TidexValueText.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The table compares with exact equality, so each text must give the very double that the compiler
// makes from the literal. Infinity equals itself and fits in the table; NaN and the sign of zero
// do not.
TEST(TidexValueText, ParsesRealTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char* text;
        double value;
    } const cases[] = {
        {"2.5", 2.5},   {"-2.5", -2.5}, {"+2.5", 2.5},    {"1500", 1500.0},     {"1e5", 1e5},
        {"1E-3", 1e-3}, {".5", 0.5},    {"5.", 5.0},      {"1.5e+06", 1.5e6},   {"inf", inf},
        {"-Infinity", -inf}, {"+INF", inf}, {"0", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsa::parseReal64(c.text), c.value) << c.text;

    // NaN is unequal even to itself, so these texts need isnan instead of a row above.
    for (const char* text : {"nan", "NaN", "+nan", "nan()", "nan(0x7ff)", "nan(a b)"})
        EXPECT_TRUE(std::isnan(tamsa::parseReal64(text))) << text;
    // Only the sign bit tells these results apart: -0.0 == 0.0 holds, and an equality check would
    // accept a lost minus.
    EXPECT_TRUE(std::signbit(tamsa::parseReal64("-nan")));
    EXPECT_TRUE(std::signbit(tamsa::parseReal64("-0")));

    // The whole text has to be a number: "5e" starts with a valid 5 but has no exponent digits.
    // "1e400" is well formed but beyond the range of a double, about 1.8e308, and must throw, not
    // turn into infinity.
    for (const char* text : {"", " 5", "5 ", "5e", "5E", "5e+", "5-", "+", "-", "+-5", "--5", "0x10", "1,5",
                             "infin", "nan(", "nan)", "nanx", "1e400", "five"})
        EXPECT_THROW(tamsa::parseReal64(text), boost::bad_lexical_cast) << '"' << text << '"';
}

// Six significant digits turn 1234567.5 into 1.23457e+06, which reads back as 1234570, so the
// longer form is expected. For 0.1 the short text already gives the same double.
TEST(TidexValueText, WritesTheShortFormOnlyWhenItReadsBack) {
    struct {
        double value;
        const char* text;
    } const cases[] = {
        {0.1, "0.1"},
        {1.5e6, "1.5e+06"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {1e-7, "1e-07"},
        {123456.0, "123456"},
        {0.0, "0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        // Six significant digits would lose these.
        {1234567.5, "1234567.5"},
        {1234567.0, "1234567"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.33333333333333331"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tamsa::formatReal64(c.value), c.text);
        // The round trip is exact, without a tolerance.
        EXPECT_EQ(tamsa::parseReal64(tamsa::formatReal64(c.value)), c.value) << c.text;
    }
}

// A text shorter than the prefix is no match, and neither case nor leading blanks are forgiven.
TEST(TidexValueText, StartsWithComparesBytes) {
    EXPECT_TRUE(tamsa::startsWith("IEEE 1588-2008 BC", "IEEE 1588-2008"));
    EXPECT_TRUE(tamsa::startsWith("IEEE 1588-2008", "IEEE 1588-2008"));
    EXPECT_TRUE(tamsa::startsWith("", ""));
    EXPECT_TRUE(tamsa::startsWith("GPS", ""));
    EXPECT_FALSE(tamsa::startsWith("IEEE 1588", "IEEE 1588-2008"));
    EXPECT_FALSE(tamsa::startsWith("ieee 1588-2008", "IEEE 1588-2008"));
    EXPECT_FALSE(tamsa::startsWith(" IEEE 1588-2008", "IEEE 1588-2008"));
}

} // namespace
