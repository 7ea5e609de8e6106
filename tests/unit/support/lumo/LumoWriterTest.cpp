/*
 * Exercises the lumo writer, which inserts JSON members into text held in a caller's char array.
 * The array holds the text, its NUL, zeros for the free room and a final 'J', so two bytes are not
 * available to text. An insertion takes a position in the text and returns the position for the
 * next one, or null when it did not fit, so calls are chained through the returned pointer. Growth
 * goes through a callback that moves the text to a larger array and translates the position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/lumo.h"

namespace {

// A writer buffer of a fixed size; checks the buffer form on every read.
struct Buffer {
  // Filling with 'x' before lumo_init makes stale bytes visible: room() passes only if the zeros
  // and the sentinel were really written. A text that does not fit leaves top null.
  explicit Buffer(size_t size, const char* text = "{}") : bytes(size, 'x') {
    top = lumo_init(bytes.data(), bytes.size(), text);
  }
  std::string text() const { return std::string(bytes.data()); }
  // Zero bytes between the text's NUL and the sentinel; fails the test if
  // anything else lies there.
  size_t room() const {
    EXPECT_EQ(bytes.back(), 'J');
    const size_t length = strlen(bytes.data());
    for (size_t i = length + 1; i + 1 < bytes.size(); ++i) EXPECT_EQ(bytes[i], '\0') << "at " << i;
    // The two bytes taken off are the NUL and the sentinel: 16 bytes holding "{}" leave 16 - 2 - 2
    // = 12.
    return bytes.size() - length - 2;
  }
  std::vector<char> bytes;
  char* top;
};

const lumo_Grower kNoGrow{nullptr, nullptr};

TEST(LumoWriter, InitializesBufferFormAndRefusesWhatDoesNotFit) {
  Buffer buffer(16);
  ASSERT_NE(buffer.top, nullptr);
  EXPECT_EQ(*buffer.top, '}');
  EXPECT_EQ(buffer.room(), 12u);

  std::vector<char> small(3, 'x');
  EXPECT_EQ(lumo_init(small.data(), small.size(), "{}"), nullptr);  // needs 4 bytes
  EXPECT_EQ(std::string(small.begin(), small.end()), "xxx");
  std::vector<char> exact(4, 'x');
  EXPECT_NE(lumo_init(exact.data(), exact.size(), "{}"), nullptr);
}

TEST(LumoWriter, InsertsWhileRoomLastsAndLeavesTextUnchangedWhenFull) {
  Buffer buffer(16);
  // The text becomes 9 bytes, so 16 - 9 - 2 = 5 remain. A failed insertion changes nothing, so
  // next stays valid and is used again below.
  char* next = lumo_tryAddString(buffer.top, "a", "b");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(buffer.text(), R"({"a":"b"})");
  EXPECT_EQ(buffer.room(), 5u);
  EXPECT_EQ(lumo_tryAddInt(next, "c", 1), nullptr);  // 6 bytes with its comma
  EXPECT_EQ(buffer.text(), R"({"a":"b"})");
  EXPECT_EQ(buffer.room(), 5u);
  // The growing form without a grow function behaves as the try form.
  EXPECT_EQ(lumo_addInt(next, "c", 1, kNoGrow), nullptr);
  EXPECT_NE(lumo_addInt(next, "", 7, kNoGrow), nullptr);  // 5 bytes with its comma: fits exactly
  EXPECT_EQ(buffer.text(), R"({"a":"b","":7})");
  EXPECT_EQ(buffer.room(), 0u);
}

TEST(LumoWriter, PlacesCommasByWhatSurroundsThePosition) {
  struct Case {
    const char* text;
    size_t offset;  // position within the text
    const char* expected;
  } cases[] = {
      {"{ }", 2, R"({ "k":0})"},                 // empty container with a blank: no comma
      {R"({"a":1})", 6, R"({"a":1,"k":0})"},     // at the closing brace: comma before
      {R"({"a":1})", 0, R"({"k":0,"a":1})"},     // at the opening brace: comma after
      {"{ \t}", 0, "{\"k\":0 \t}"},              // opening brace of an empty container
      {R"({"a":1,"b":2})", 6, R"({"a":1,"k":0,"b":2})"},  // at a comma: comma before
      {"", 0, R"("k":0)"},                        // at the text's end
  };
  for (const Case& c : cases) {
    Buffer buffer(64, c.text);
    char* next = lumo_tryAddInt(buffer.bytes.data() + c.offset, "k", 0);
    ASSERT_NE(next, nullptr) << c.text;
    EXPECT_EQ(buffer.text(), c.expected) << c.text;
    buffer.room();
  }
}

TEST(LumoWriter, InsertionsInFrontOfMembersKeepCallOrder) {
  Buffer buffer(64, R"({"a":1})");
  // Inserting at '{' returns the comma in front of "a", not the brace. Going on from there puts
  // "j" behind "k"; reusing the brace would put it first.
  char* at = lumo_addInt(buffer.bytes.data(), "k", 0, kNoGrow);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(*at, ',');
  at = lumo_addInt(at, "j", 1, kNoGrow);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(buffer.text(), R"({"k":0,"j":1,"a":1})");
  buffer.room();
}

TEST(LumoWriter, NestsContainersAndKeepsCallOrder) {
  Buffer buffer(128);
  // The returned position is the new container's closing brace, so additions land inside it until
  // lumo_endContainer steps past that brace.
  char* at = lumo_beginObject(buffer.top, "d", kNoGrow);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(*at, '}');
  at = lumo_addInt(at, "x", 5, kNoGrow);
  at = lumo_endContainer(at);
  at = lumo_addString(at, "e", "f", kNoGrow);
  at = lumo_beginArray(at, "l", kNoGrow);
  // Array elements take a null name, which leaves out the key and its colon.
  at = lumo_addInt(at, nullptr, 1, kNoGrow);
  at = lumo_addInt(at, nullptr, 2, kNoGrow);
  at = lumo_beginObject(at, nullptr, kNoGrow);
  at = lumo_endContainer(lumo_endContainer(at));
  at = lumo_addStdString(at, "s", std::string("t"), kNoGrow);
  at = lumo_addRawJson(at, "r", std::string(R"({"q":[true,null]})"), kNoGrow);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(buffer.text(), R"({"d":{"x":5},"e":"f","l":[1,2,{}],"s":"t","r":{"q":[true,null]}})");
  EXPECT_TRUE(lumo_validate(buffer.bytes.data(), nullptr));
  buffer.room();
}

TEST(LumoWriter, EscapesControlBytesQuotesAndBackslashOnly) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"\t\x01\x7f", R"(\t\u0001\u007f)"},
      {"\b\n\f\r\"\\", R"(\b\n\f\r\"\\)"},
      {"\x0b\x1f", R"(\u000b\u001f)"},
      {"\xc3\xa9/x", "\xc3\xa9/x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumo_escapedLength(c.value), strlen(c.written)) << c.written;
    Buffer buffer(64);
    ASSERT_NE(lumo_tryAddString(buffer.top, c.value, c.value), nullptr) << c.written;
    EXPECT_EQ(buffer.text(), "{\"" + std::string(c.written) + "\":\"" + c.written + "\"}");
    EXPECT_TRUE(lumo_validate(buffer.bytes.data(), nullptr)) << buffer.text();
    buffer.room();
  }
}

TEST(LumoWriter, WritesExtremeIntegers) {
  Buffer buffer(128);
  char* at = lumo_addInt(buffer.top, "i", INT32_MIN, kNoGrow);
  at = lumo_addUInt(at, "u", UINT32_MAX, kNoGrow);
  at = lumo_addInt64(at, "l", INT64_MIN, kNoGrow);
  at = lumo_addInt64(at, "m", INT64_MAX, kNoGrow);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(buffer.text(),
            R"({"i":-2147483648,"u":4294967295,"l":-9223372036854775808,"m":9223372036854775807})");
}

// A grower over a vector that doubles it, as a caller-owned buffer would.
struct VectorGrower {
  static char* grow(char* position, void* context) {
    auto* self = static_cast<VectorGrower*>(context);
    ++self->calls;
    if (self->bytes.size() >= self->limit) return nullptr;
    // The offset is taken before the swap, because the old array is freed on return and position
    // would then dangle. The text is copied to the front of the larger array, so the same offset
    // finds the same place.
    const size_t offset = static_cast<size_t>(position - self->bytes.data());
    std::vector<char> larger(self->bytes.size() * 2, 'x');
    lumo_init(larger.data(), larger.size(), self->bytes.data());
    self->bytes.swap(larger);
    return self->bytes.data() + offset;
  }
  lumo_Grower grower() { return {grow, this}; }
  std::vector<char> bytes = std::vector<char>(8, 'x');
  size_t limit;
  int calls = 0;
};

TEST(LumoWriter, GrowsUntilTheMemberFitsAndStopsAfterAFailure) {
  VectorGrower growing{.limit = 64};
  char* at = lumo_init(growing.bytes.data(), growing.bytes.size(), "{}");
  // The finished text has 25 bytes and needs 27 with NUL and sentinel, so 8 doubles to 16 and then
  // to 32.
  at = lumo_addString(at, "name", "a longer value", growing.grower());
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::string(growing.bytes.data()), R"({"name":"a longer value"})");
  EXPECT_EQ(growing.bytes.size(), 32u);

  // This member would need 25 + 110 + 2 = 137 bytes, while the grower refuses once the array has
  // 64. The text must stay as it was even if the array has grown meanwhile.
  at = lumo_addString(at, "next", std::string(100, 'v').c_str(), growing.grower());
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(std::string(growing.bytes.data()), R"({"name":"a longer value"})");
  const int calls = growing.calls;
  // A chain after the failure does nothing and never calls the grower.
  EXPECT_EQ(lumo_addInt(at, "x", 1, growing.grower()), nullptr);
  EXPECT_EQ(lumo_beginObject(at, "o", growing.grower()), nullptr);
  EXPECT_EQ(lumo_endContainer(at), nullptr);
  EXPECT_EQ(growing.calls, calls);
}

}  // namespace
