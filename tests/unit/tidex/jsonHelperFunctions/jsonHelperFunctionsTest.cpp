/*
 * Checks the helpers that read one key out of a JSON text, and a parser for decimal texts. The
 * typed readers return whether the key was found and write the value through a reference, while
 * getInt32FromNumberOrString returns the value itself. Failures come in two kinds: errors with a
 * code and a JSON detail, which raisedBy captures for inspection, and Boost exceptions for numbers
 * out of range or texts that do not convert. The tests share no state and can run in any order.
 */
#include "tidex/jsonHelperFunctions.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include <limits>

#include <tamsa.h>
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using namespace tamsa;
using tidextest::raisedBy;

TEST(JsonHelperFunctionsTest, StringReaderFindsAbsentNullAndValue) {
    std::string value = "before";
    // Keys are matched without regard to letter case, so TYPE finds type.
    EXPECT_TRUE(getValueString(R"({"type":"GPS"})", "TYPE", value));
    EXPECT_EQ(value, "GPS");
    value = "before";
    EXPECT_FALSE(getValueString("{}", "type", value));
    // True means that the key is present, not that a value was written: a null leaves the output
    // as it was.
    EXPECT_TRUE(getValueString(R"({"type":null})", "type", value));
    EXPECT_EQ(value, "before");
    // The root is an array that merely contains the word, so there is no key to find.
    EXPECT_FALSE(getValueString(R"(["type"])", "type", value));
    // The first match in any letter case wins.
    EXPECT_TRUE(getValueString(R"({"Type":"a","type":"b"})", "type", value));
    // Order in the text decides, even though the second key matches exactly.
    EXPECT_EQ(value, "a");
}

TEST(JsonHelperFunctionsTest, WrongTypeIsRaisedWithTheReadersDetail) {
    const std::string json = R"({"type":5})";
    std::string text;
    bool flag = false;
    int32_t number = 0;
    uint64_t big = 0;
    // Each reader gets a value of another type: a number for the string and bool readers, a string
    // for int32 and a boolean for uint64. The text "5" is not converted, unlike in
    // getInt32FromNumberOrString.
    const std::function<void()> readers[] = {
        [&] { getValueString(json, "type", text); },
        [&] { getValueBool(json, "type", flag); },
        [&] { getValueInt32(R"({"type":"5"})", "type", number); },
        [&] { getValueUInt64(R"({"type":true})", "type", big); },
    };
    for (const auto& read : readers) {
        tidextest::Raised raised = raisedBy(read);
        ASSERT_TRUE(raised.raised);
        EXPECT_EQ(raised.code, -52004);
        EXPECT_EQ(raised.text({"error_constant"}), "errCode");
        const cJSON* debug = raised.member({"tamsa_debug"});
        ASSERT_TRUE(cJSON_IsObject(debug));
        // cJSON links an object's members in order, so walking them checks the order of the names
        // as well as their spelling. The count after the loop catches a missing one.
        const char* expected[] = {"message", "JSON", "key"};
        int i = 0;
        for (const cJSON* m = debug->child; m; m = m->next, ++i)
            EXPECT_STREQ(m->string, expected[i]);
        EXPECT_EQ(i, 3);
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}),
                  "Error parsing: expected data type does not match the parsed value.");
        EXPECT_EQ(raised.text({"tamsa_debug", "key"}), "type");
    }
    // The detail carries the whole input text, not just the offending member.
    EXPECT_EQ(raisedBy(readers[0]).text({"tamsa_debug", "JSON"}), json);
}

TEST(JsonHelperFunctionsTest, Int32ReaderTruncatesTowardZeroWithinRange) {
    // The fraction is cut before the range matters: 2147483647.9 is above the largest int32_t but
    // still gives 2147483647, and the lower limit works the same way.
    struct {
        const char* json;
        int32_t expected;
    } cases[] = {
        {R"({"v":12.9})", 12},
        {R"({"v":-12.9})", -12},
        {R"({"v":2147483647.9})", 2147483647},
        {R"({"v":-2147483648.9})", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        EXPECT_TRUE(getValueInt32(c.json, "v", value));
        EXPECT_EQ(value, c.expected) << c.json;
    }
    int32_t value = 7;
    // The first whole number past either limit throws. The output keeps its 7, so nothing is
    // written before the range check.
    EXPECT_THROW(getValueInt32(R"({"v":2147483648})", "v", value), boost::numeric::positive_overflow);
    EXPECT_THROW(getValueInt32(R"({"v":-2147483649})", "v", value), boost::numeric::negative_overflow);
    EXPECT_EQ(value, 7);
}

TEST(JsonHelperFunctionsTest, UInt64AndBoolReaders) {
    uint64_t value = 9;
    // Anything above -1 truncates to zero and is accepted, even for an unsigned type. At -1 itself
    // the reader throws, as checked below.
    EXPECT_TRUE(getValueUInt64(R"({"v":-0.5})", "v", value));
    EXPECT_EQ(value, 0u);
    // This is beyond the largest int64_t, 9223372036854775807, so it would fail if the value
    // passed through a signed type.
    EXPECT_TRUE(getValueUInt64(R"({"v":1e19})", "v", value));
    EXPECT_EQ(value, 10000000000000000000u);
    EXPECT_THROW(getValueUInt64(R"({"v":-1})", "v", value), boost::numeric::negative_overflow);
    // This is 2 to the power of 64, one more than the largest uint64_t.
    EXPECT_THROW(getValueUInt64(R"({"v":18446744073709551616})", "v", value), boost::numeric::positive_overflow);

    bool flag = false;
    EXPECT_TRUE(getValueBool(R"({"v":true})", "V", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(getValueBool(R"({"v":false})", "v", flag));
    EXPECT_FALSE(flag);
    // A number is not taken for a bool, not even 1.
    EXPECT_EQ(raisedBy([&] { getValueBool(R"({"v":1})", "v", flag); }).code, -52004);
}

TEST(JsonHelperFunctionsTest, Int32FromNumberOrString) {
    EXPECT_EQ(getInt32FromNumberOrString(R"({"delay":800})", "delay"), 800);
    EXPECT_EQ(getInt32FromNumberOrString(R"({"delay":"800"})", "DELAY"), 800);
    EXPECT_EQ(getInt32FromNumberOrString(R"({"delay":"-2147483648"})", "delay"), std::numeric_limits<int32_t>::min());
    // The whole string has to be one int32_t. Trailing letters, an empty text, a leading space and
    // a decimal point are refused, and so is 2147483648, one over the maximum.
    for (const char* bad : {R"({"delay":"800ns"})", R"({"delay":""})", R"({"delay":"2147483648"})",
                            R"({"delay":" 800"})", R"({"delay":"8.0"})"})
        EXPECT_THROW(getInt32FromNumberOrString(bad, "delay"), boost::bad_lexical_cast) << bad;
    // With no found flag to return, a missing key is an error here, and so is a null, which
    // getValueString accepts. Other types and a root that is no object end in the same error.
    for (const char* other : {R"({"delay":null})", "{}", R"({"delay":true})", R"({"delay":[1]})", "[800]"}) {
        tidextest::Raised raised = raisedBy([&] { getInt32FromNumberOrString(other, "delay"); });
        EXPECT_EQ(raised.code, tamsaerr_internalSoftware) << other;
        EXPECT_EQ(raised.text({"tamsa_debug", "message"}),
                  "Could not cast JSON value to int32 or an JSON object was invalid");
        EXPECT_EQ(raised.text({"tamsa_debug", "JSON"}), other);
        EXPECT_EQ(raised.text({"tamsa_debug", "key"}), "delay");
    }
}

TEST(JsonHelperFunctionsTest, TextThatIsNotJsonFailsInEveryReader) {
    // The text stops after the colon, with no value and no closing brace. This gives -52005,
    // distinct from the -52004 for valid JSON of the wrong type.
    const std::string bad = "{\"v\":";
    std::string text;
    bool flag = false;
    int32_t number = 0;
    uint64_t big = 0;
    EXPECT_EQ(raisedBy([&] { getValueString(bad, "v", text); }).code, -52005);
    EXPECT_EQ(raisedBy([&] { getValueBool(bad, "v", flag); }).code, -52005);
    EXPECT_EQ(raisedBy([&] { getValueInt32(bad, "v", number); }).code, -52005);
    EXPECT_EQ(raisedBy([&] { getValueUInt64(bad, "v", big); }).code, -52005);
    EXPECT_EQ(raisedBy([&] { getInt32FromNumberOrString(bad, "v"); }).code, -52005);
}

TEST(JsonHelperFunctionsTest, StrictDecimalTexts) {
    EXPECT_EQ(parseDecimalUInt64("+5"), 5u);
    // A minus sign is accepted and the value wraps modulo 2 to the power of 64, so -1 becomes
    // 18446744073709551615. Callers cannot count on negative texts being refused.
    EXPECT_EQ(parseDecimalUInt64("-1"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parseDecimalUInt64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parseDecimalUInt64("007"), 7u);
    // Spaces, fractions, exponents, hex prefixes, a sign alone or a second sign are refused, as is
    // the first number past the uint64_t maximum, which throws instead of wrapping.
    for (const char* bad : {"", "+", "-", " 5", "5 ", "5.0", "5e3", "0x5", "18446744073709551616", "--5", "5-"})
        EXPECT_THROW(parseDecimalUInt64(bad), boost::bad_lexical_cast) << '"' << bad << '"';
}

} // namespace
