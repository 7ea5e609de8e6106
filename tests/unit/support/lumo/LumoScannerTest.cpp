/*
 * Pins down how the lumo scanner reads JSON text in place, one table of inputs or short run of
 * calls per behaviour. Validation yields an error code with a pointer into the input; member
 * lookup, bracket matching and the typed getters yield pointers into the same text. Strings stay
 * escaped until the unescape or name comparison call decodes them. Expected positions are
 * therefore written as offsets from the start of the text, and the tests share no state beyond the
 * helper that builds nested input.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/lumo.h"

namespace {

// Whitespace around the document is accepted, and number syntax is looser than standard JSON: a
// lone minus, a bare trailing point and an exponent without digits all pass.
TEST(LumoScanner, ValidatesDocuments) {
  const char* valid[] = {
      R"( {"a" : [1, 2.5e3, true, null, "s"]} )",
      "\t\r\n[]\n",
      R"("\u00e9\"\\\/\b\f\n\r\t")",
      "-",           // the lenient number forms
      "[1., 1e+, 007, -0]",
      "{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}",  // bytes from 128 up as they are
  };
  for (const char* text : valid) {
    lumo_ErrorReport error{};
    EXPECT_TRUE(lumo_validate(text, &error)) << text << " code " << error.code;
  }
}

// The position names the character where scanning could not go on, which may lie after the cause:
// a trailing comma is reported at the closing bracket, so "[1,\n]" gives offset 4, not 2. A bad
// escape points past its backslash, at the first unacceptable character. A malformed number such
// as 1ex is reported at its start, offset 0.
TEST(LumoScanner, ReportsErrorCodeAndPosition) {
  struct Case {
    const char* text;
    int32_t code;
    long offset;  // of the reported position; -1 for the text's end
  } cases[] = {
      {R"({"a":1,})", lumo_errTrailingComma, 7},
      {"[1,\n]", lumo_errTrailingComma, 4},
      {R"({"a" 1})", lumo_errMissingColon, 5},
      {"[1 2]", lumo_errMissingSeparator, 3},
      {R"({"a":1 "b":2})", lumo_errMissingSeparator, 7},
      {R"({"a":1)", lumo_errBadObject, -1},
      {"{ ", lumo_errBadObject, -1},
      {"[1", lumo_errBadArray, -1},
      {"[", lumo_errBadArray, -1},
      {R"("abc)", lumo_errBadString, -1},
      {"\"a\tb\"", lumo_errBadString, 2},
      {R"({1:2})", lumo_errBadString, 1},
      {R"(["a\qb"])", lumo_errBadEscape, 4},
      {R"("\u12g4")", lumo_errBadEscape, 5},
      {R"("\u12")", lumo_errBadEscape, 5},
      {"x", lumo_errBadString, 0},
      {"[1, x]", lumo_errBadString, 4},
      {"{} x", lumo_errTrailingText, 3},
      {"{}\x01", lumo_errTrailingText, 2},
      {"nullx", lumo_errTrailingText, 4},
      {"[truex]", lumo_errMissingSeparator, 5},
      {"1ex", lumo_errBadString, 0},
      {"", lumo_errBadString, 0},
  };
  for (const Case& c : cases) {
    lumo_ErrorReport error{};
    EXPECT_FALSE(lumo_validate(c.text, &error)) << c.text;
    EXPECT_EQ(error.code, c.code) << c.text;
    // Input that ends too early is reported at its terminating null, so -1 turns into the text's
    // length here.
    const char* expected = c.offset < 0 ? c.text + strlen(c.text) : c.text + c.offset;
    EXPECT_EQ(error.position, expected) << c.text << " at " << (error.position - c.text);
  }
}

TEST(LumoScanner, NoInputIsErrorOne) {
  lumo_Token token{};
  EXPECT_EQ(lumo_scanAt(nullptr, &token), nullptr);
  EXPECT_EQ(token.type, lumo_typeError);
  // An error token carries its error code in the length field, so length must not be read as a
  // size before the type is checked.
  EXPECT_EQ(token.length, static_cast<size_t>(lumo_errNoInput));
  EXPECT_EQ(token.start, nullptr);
  lumo_ErrorReport error{};
  EXPECT_FALSE(lumo_validate(nullptr, &error));
  EXPECT_EQ(error.code, lumo_errNoInput);
}

// Wraps inner in depth containers. Each object level opens with the five characters {"k": and so
// needs a value inside it, while arrays may stay empty: depth 2 around {} gives {"k":{"k":{}}}.
std::string nested(int depth, char open, char close, const char* inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(LumoScanner, BoundsNestingDepthWithTheContainersOwnError) {
  // 512 levels are fine; the 513th container fails at its opening bracket.
  EXPECT_TRUE(lumo_validate(nested(512, '[', ']').c_str(), nullptr));
  // The inner {} is itself a container, so 511 wrappers reach exactly 512 levels.
  EXPECT_TRUE(lumo_validate(nested(511, '{', '}', "{}").c_str(), nullptr));

  std::string arrays = nested(513, '[', ']');
  lumo_ErrorReport error{};
  EXPECT_FALSE(lumo_validate(arrays.c_str(), &error));
  EXPECT_EQ(error.code, lumo_errBadArray);
  // Offsets count from 0, so 512 is the 513th opening bracket.
  EXPECT_EQ(error.position, arrays.c_str() + 512);

  std::string objects = nested(512, '{', '}', "{}");
  EXPECT_FALSE(lumo_validate(objects.c_str(), &error));
  EXPECT_EQ(error.code, lumo_errBadObject);
  // The 512 wrappers take five characters each, which puts the inner {} that breaks the limit at
  // offset 2560.
  EXPECT_EQ(error.position, objects.c_str() + 512 * 5);

  // Far deeper than any stack would take unbounded, and unterminated.
  std::string deep(1000000, '[');
  EXPECT_FALSE(lumo_validate(deep.c_str(), &error));
  EXPECT_EQ(error.code, lumo_errBadArray);
  EXPECT_EQ(lumo_findContainerEnd(deep.c_str()), nullptr);
  // The lookup has to pass over the value of "a" before it could reach another name, so a value
  // that fails to scan ends the search with null.
  EXPECT_EQ(lumo_findMember(("{\"a\":" + deep).c_str(), "b"), nullptr);
}

TEST(LumoScanner, FindsTopLevelMembersByExactName) {
  const char* text = R"( { "a" : {"b":1}, "b" : 2, "\u0062x":3, "c\u0000d":4, "b":5 } )";
  struct Case {
    const char* name;
    const char* value;  // expected text at the found position, or nullptr
  } cases[] = {
      {"b", "2"},       // nested objects are not searched; the first match wins
      {"B", nullptr},   // case-sensitive
      {"bx", "3"},      // escaped names are decoded
      {"c", nullptr},   // "c" must not equal "c\u0000d"
      {"a", "{"},
      {"z", nullptr},
  };
  for (const Case& c : cases) {
    const char* found = lumo_findMember(text, c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      // The result points into the rest of the document, not at a separate string, so only as many
      // characters as the expected text has are compared.
      EXPECT_EQ(std::string(found, strlen(c.value)), c.value) << c.name;
    }
  }
  EXPECT_EQ(lumo_findMember("[1]", "a"), nullptr);
  EXPECT_EQ(lumo_findMember(R"({"a" 1})", "a"), nullptr);
  // The wanted member is well formed, but the broken array before it makes the lookup fail.
  EXPECT_EQ(lumo_findMember(R"({"x":[1 2],"a":1})", "a"), nullptr);
  EXPECT_EQ(lumo_findMember(nullptr, "a"), nullptr);
}

// Integers and reals follow different rules. Reals are truncated toward zero, so -2.9 gives -2,
// and give INT32_MIN when out of range. Plain integers from 2^31 up to below 2^32 wrap instead:
// 4294967295 less 2^32 is -1.
TEST(LumoScanner, ReadsIntegersFromExactlyTheTokenBytes) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},
      {" -7 ", -7},
      {"010", 8},           // a leading 0 reads octal
      {"09", 0},            // octal digits end at the 9
      {"2.9", 2},
      {"7.", 7},
      {"-.5", 0},
      {"1E2", 100},
      {"-2.9", -2},
      {"1e10", INT32_MIN},  // reals outside the int range give the minimum
      {"-1e10", INT32_MIN},
      {"1e400", INT32_MIN},
      {"1e-400", 0},
      {"2147483647.5", 2147483647},
      {"-2147483648.9", INT32_MIN},
      {"2147483648", INT32_MIN},  // [2^31, 2^32) wraps
      {"4294967295", -1},
      {"4294967296", INT32_MIN},
      {"99999999999999999999999", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"0x1F", 0},   // the token is "0"; what follows is not read
      {"1.5e+", 1},  // a number may end in e and a sign
      {"1.5e", -99},  // but e must be followed by a sign or a digit
      {"-", -99},    // converts to nothing: the default
      {"\"42\"", -99},
      {"true", -99},
      {"", -99},
  };
  // No number in the table converts to -99, so that result can only be the default.
  for (const Case& c : cases) EXPECT_EQ(lumo_getInt(c.text, -99, nullptr), c.expected) << c.text;

  const char* next = nullptr;
  const char* text = "12, 3";
  EXPECT_EQ(lumo_getInt(text, 0, &next), 12);
  // On success next is left just after the token, here on the comma; on failure it is set to null.
  EXPECT_EQ(next, text + 2);
  EXPECT_EQ(lumo_getInt("\"x\"", 5, &next), 5);
  EXPECT_EQ(next, nullptr);
}

TEST(LumoScanner, ReadsBooleansAndStringsWithDefaults) {
  const char* next = nullptr;
  const char* text = "true,";
  EXPECT_TRUE(lumo_getBool(text, false, &next));
  EXPECT_EQ(next, text + 4);
  EXPECT_FALSE(lumo_getBool(" false", true, &next));
  // The value returned equals the default, so only the null next shows that 1 was not read as a
  // boolean.
  EXPECT_TRUE(lumo_getBool("1", true, &next));
  EXPECT_EQ(next, nullptr);
  EXPECT_TRUE(lumo_getBool(nullptr, true, &next));
  EXPECT_EQ(next, nullptr);

  const char* doc = R"( "a\nb" ])";
  lumo_StringRef value = lumo_getString(doc, "dflt", &next);
  EXPECT_EQ(std::string(value.data, value.length), R"(a\nb)");  // still escaped
  // The string starts after one space and takes six characters with its quotes, so next lands on
  // offset 7, just after the closing quote.
  EXPECT_EQ(next, doc + 7);
  value = lumo_getString("12", "dflt", &next);
  EXPECT_EQ(std::string(value.data, value.length), "dflt");
  EXPECT_EQ(next, nullptr);
  // Starts at a value other than 0 to show that the failing call itself clears the length.
  size_t length = 99;
  EXPECT_EQ(lumo_getStringToken("null", nullptr, &length, nullptr), nullptr);
  EXPECT_EQ(length, 0u);
}

// A high and a low unit combine into one code point: d83d gives 0x3d shifted left by 10, de00 adds
// 0x200, and with 0x10000 the sum is U+1F600, four bytes in UTF-8. The pair DBFF DFFF reaches the
// highest code point, U+10FFFF.
TEST(LumoScanner, DecodesEscapesToUtf8AndRejectsImproperSurrogates) {
  struct Case {
    const char* escaped;
    const char* decoded;  // nullptr: decoding fails
  } cases[] = {
      {R"(\u00e9)", "\xc3\xa9"},
      {R"(\u20AC)", "\xe2\x82\xac"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {R"(\uDBFF\uDFFF)", "\xf4\x8f\xbf\xbf"},
      {R"(a\"\\\/\b\f\n\r\tz)", "a\"\\/\b\f\n\r\tz"},
      {R"(\u0041)", "A"},
      {R"(\ud83d)", nullptr},          // high unit alone
      {R"(\ud83dx)", nullptr},
      {R"(\ud83d\u0041)", nullptr},    // high unit followed by no low unit
      {R"(\ud83d\ud83d)", nullptr},
      {R"(\ude00)", nullptr},          // low unit alone
      {R"(\ude00\ud83d)", nullptr},    // reversed pair
      {R"(\udc00\udc00)", nullptr},    // low unit followed by another
      {R"(a\u0000b)", nullptr},        // stops before the text is consumed
      {R"(\q)", nullptr},
      {R"(\u12)", nullptr},
      {"\\", nullptr},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filling the buffer with x ensures that the null found at end was written by the decoder.
    memset(buffer, 'x', sizeof buffer);
    char* end = lumo_unescapeString(c.escaped, strlen(c.escaped), buffer);
    if (c.decoded == nullptr) {
      EXPECT_EQ(end, nullptr) << c.escaped;
      continue;
    }
    ASSERT_NE(end, nullptr) << c.escaped;
    // The returned pointer stands on the terminator, so the range up to it is the decoded text
    // alone.
    EXPECT_EQ(std::string(buffer, end), c.decoded) << c.escaped;
    EXPECT_EQ(*end, '\0');
  }
}

TEST(LumoScanner, ComparesNamesOverTheWholeEscapedText) {
  struct Case {
    const char* name;
    const char* escaped;
    bool equal;
  } cases[] = {
      {"b", R"(\u0062)", true},
      {"a", R"(a\u0000b)", false},
      {"a", R"(a\u0000)", false},
      {"a", "ab", false},
      {"ab", "a", false},
      {"\xc3\xa9", R"(\u00e9)", true},
      {"", "", true},
      {"a", R"(\ud83da)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumo_compareName(c.name, c.escaped, strlen(c.escaped)), c.equal) << c.name << " / " << c.escaped;
  }
  // The length bounds the escaped text: a \u cut by it is not read on.
  const char* cut = R"(\u0062)";
  EXPECT_FALSE(lumo_compareName("b", cut, 4));
}

TEST(LumoScanner, FindsTheMatchingClosingBracket) {
  const char* object = R"({"a":[1,{"b":"}"}],"c":{}} trailing)";
  // The brace at offset 14 is inside a string and must not count. The result is the closing
  // bracket itself, not the character after it.
  EXPECT_EQ(lumo_findContainerEnd(object), object + 25);
  const char* array = "[[],[[]]]";
  EXPECT_EQ(lumo_findContainerEnd(array), array + 8);
  // The pointer must stand on the opening bracket, as leading whitespace is not skipped.
  EXPECT_EQ(lumo_findContainerEnd(" {}"), nullptr);
  EXPECT_EQ(lumo_findContainerEnd("\"{}\""), nullptr);
  // Balanced brackets are not enough: the missing value makes the search fail.
  EXPECT_EQ(lumo_findContainerEnd(R"({"a":})"), nullptr);
  EXPECT_EQ(lumo_findContainerEnd(nullptr), nullptr);
}

TEST(LumoScanner, TokensDescribeTheScannedValue) {
  lumo_Token token{};
  const char* text = "-1.5e3]";
  // Scanning returns the position just after the value, here the closing bracket at offset 6.
  EXPECT_EQ(lumo_scanValue(text, &token), text + 6);
  EXPECT_EQ(token.type, lumo_typeNumber);
  EXPECT_EQ(token.start, text);
  EXPECT_EQ(token.length, 6u);
  EXPECT_TRUE(token.isReal);

  text = R"("a\"b" )";
  EXPECT_EQ(lumo_scanValue(text, &token), text + 6);
  EXPECT_EQ(token.type, lumo_typeString);
  // For strings, start and length leave out the quotes but keep the escapes: a, backslash, quote
  // and b make 4, while the returned position is past the closing quote.
  EXPECT_EQ(token.start, text + 1);
  EXPECT_EQ(token.length, 4u);

  EXPECT_NE(lumo_scanValue("false", &token), nullptr);
  EXPECT_EQ(token.type, lumo_typeBool);
  EXPECT_FALSE(token.boolValue);
  EXPECT_NE(lumo_scanValue("null", &token), nullptr);
  EXPECT_EQ(token.type, lumo_typeNull);
  EXPECT_NE(lumo_scanValue("[]", &token), nullptr);
  EXPECT_EQ(token.type, lumo_typeArray);
  EXPECT_NE(lumo_scanValue("{}", &token), nullptr);
  EXPECT_EQ(token.type, lumo_typeObject);
}

}  // namespace
