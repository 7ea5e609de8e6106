/*
 * Pins down the rules of the C status record: which code may replace which, how the JSON text is
 * created, grown and extended, and what copying, merging and a failed allocation do to it. The
 * functions work together through a position in the text: reserving, setting and growing return a
 * pointer to the closing brace, and adding a member there returns the position for the next one,
 * or null. Growth may move the buffer, so only the newest position counts. The buffer is managed
 * by the callback in its record, which also frees it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/lumo.h"
#include "support/qxerr.h"

namespace {

// A record that frees its buffer at scope end, as every owner must.
struct Record : qxerr_Status {
  Record() : qxerr_Status(QXERR_STATUS_INIT) {}
  // A copy would share the buffer, and both destructors would free it.
  Record(const Record&) = delete;
  ~Record() {
    // Capacity 0 means no buffer, as after a move to another record; otherwise a request of 0
    // frees it through the record's own callback.
    if (capacity != 0) reallocJson(this, 0);
  }
  // The marker tells a record without a buffer from one that holds "{}".
  std::string text() const { return json != nullptr ? std::string(json) : std::string("<none>"); }
};

// The field order differs from the output order: the constant comes last here but is written
// first.
const qxerr_SourceLocation kLocation{"src/api/Example.cpp", 12, "tamsa", "tamsaerr_invParameter"};

// Only a higher rank replaces the held code: success, then warning, then error. So 1 replaces 0, 2
// does not replace 1, -5 replaces 1, and after that nothing is taken, neither -7 nor 3 nor 0.
TEST(Status, ReplacementRuleKeepsFirstErrorAndResetsText) {
  struct Step {
    int32_t code;
    bool changed;
    int32_t held;
    const char* text;  // after the step
  } steps[] = {
      {0, false, 0, R"({"x":1})"},
      {1, true, 1, "{}"},
      {2, false, 1, R"({"x":1})"},
      {0, false, 1, R"({"x":1})"},
      {-5, true, -5, "{}"},
      {-7, false, -5, R"({"x":1})"},
      {3, false, -5, R"({"x":1})"},
      {0, false, -5, R"({"x":1})"},
  };
  Record record;
  for (const Step& step : steps) {
    // Set anew before every step, so a "{}" found afterwards can only come from that step.
    ASSERT_NE(qxerr_setJson(&record, R"({"x":1})"), nullptr);
    EXPECT_EQ(qxerr_setCode(&record, step.code), step.changed) << step.code;
    EXPECT_EQ(record.code, step.held) << step.code;
    EXPECT_EQ(record.text(), step.text) << step.code;
  }
}

TEST(Status, SetCodeCreatesNoBuffer) {
  Record record;
  EXPECT_TRUE(qxerr_setCode(&record, -1));
  // A new code resets text that exists, but allocates none.
  EXPECT_EQ(record.capacity, 0u);
  EXPECT_EQ(record.json, nullptr);
}

TEST(Status, LocationMembersInOrder) {
  Record record;
  bool allWritten = false;
  EXPECT_TRUE(qxerr_setCodeWithLocation(&record, -5, &kLocation, &allWritten));
  EXPECT_TRUE(allWritten);
  EXPECT_EQ(record.code, -5);
  EXPECT_EQ(record.capacity, 512u);
  EXPECT_EQ(record.text(),
            R"({"error_constant":"tamsaerr_invParameter","file":"src/api/Example.cpp","line":12,"component":"tamsa"})");
  // The last byte of the buffer holds a 'J', at index 511 for 512 bytes, and the text must not
  // reach it.
  EXPECT_EQ(record.json[511], 'J');

  Record without;
  // A null component is left out, a negative line is written as it is, and the result flag may be
  // null.
  const qxerr_SourceLocation noComponent{"f.cpp", -3, nullptr, "errCode"};
  EXPECT_TRUE(qxerr_setCodeWithLocation(&without, 4, &noComponent, nullptr));
  EXPECT_EQ(without.text(), R"({"error_constant":"errCode","file":"f.cpp","line":-3})");
}

TEST(Status, LocationOnAnErrorChangesNothing) {
  Record record;
  qxerr_setCodeWithLocation(&record, -5, &kLocation, nullptr);
  const std::string before = record.text();
  const qxerr_SourceLocation other{"other.cpp", 1, "tamsa", "other"};
  // Starts false, so the true below must come from the call: where nothing had to be written,
  // nothing was lost.
  bool allWritten = false;
  EXPECT_FALSE(qxerr_setCodeWithLocation(&record, -9, &other, &allWritten));
  EXPECT_TRUE(allWritten);
  EXPECT_EQ(record.code, -5);
  EXPECT_EQ(record.text(), before);
}

TEST(Status, DefaultReallocRoundsAndNeverShrinks) {
  // Requests are rounded up to a power of two, at least 512: 4 gives 512, an exact 512 stays, and
  // 513 gives 1024.
  struct Case {
    int32_t request;
    uint32_t capacity;
  } cases[] = {{4, 512}, {512, 512}, {513, 1024}, {1025, 2048}, {4096, 4096}};
  for (const Case& c : cases) {
    Record record;
    EXPECT_TRUE(qxerr_defaultReallocJson(&record, c.request));
    EXPECT_EQ(record.capacity, c.capacity) << c.request;
    EXPECT_EQ(record.text(), "{}");
    EXPECT_EQ(record.json[c.capacity - 1], 'J');
  }
  Record record;
  qxerr_setJson(&record, R"({"keep":true})");
  ASSERT_TRUE(qxerr_defaultReallocJson(&record, 513));
  char* json = record.json;
  EXPECT_TRUE(qxerr_defaultReallocJson(&record, 1000));  // not above: nothing
  EXPECT_EQ(record.json, json);
  EXPECT_EQ(record.capacity, 1024u);
  EXPECT_EQ(record.text(), R"({"keep":true})");
  // A negative request is refused and leaves the buffer alone, while 0 below is the request to
  // free it.
  EXPECT_FALSE(qxerr_defaultReallocJson(&record, -2));
  EXPECT_EQ(record.capacity, 1024u);
  EXPECT_TRUE(qxerr_defaultReallocJson(&record, 0));
  EXPECT_EQ(record.capacity, 0u);
  EXPECT_EQ(record.json, nullptr);
}

TEST(Status, GrowthDoublesAndRebasesThePosition) {
  Record record;
  // Two bytes are enough to create the smallest buffer with "{}" in it; the position is that of
  // the closing brace, index 1.
  char* top = qxerr_reserveJson(&record, 2);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(record.capacity, 512u);
  EXPECT_EQ(top, record.json + 1);

  // The buffer may move, so the old position is dead afterwards; the returned one has the same
  // offset in the new buffer.
  char* grown = qxerr_growJson(&record, top);
  EXPECT_EQ(record.capacity, 1024u);
  EXPECT_EQ(grown, record.json + 1);
  EXPECT_EQ(record.json[1023], 'J');
  grown = qxerr_growJson(&record, grown);
  EXPECT_EQ(grown, record.json + 1);
  EXPECT_EQ(record.capacity, 2048u);

  Record empty;
  char dummy = '}';
  // Growing needs an existing buffer, so a record without one gives null whatever the position.
  EXPECT_EQ(qxerr_growJson(&empty, &dummy), nullptr);
  // The next power of two is 2^31, which an int32_t cannot hold, so the request must fail without
  // allocating.
  EXPECT_EQ(qxerr_reserveJson(&empty, 0x7FFFFFFE), nullptr);
  EXPECT_EQ(empty.capacity, 0u);
}

TEST(Status, MembersThatDoNotFitGrowTheBuffer) {
  Record record;
  char* at = qxerr_reserveJson(&record, 2);
  // One value of 600 characters passes 512 bytes and leads to 1024; two of them pass 1024 and lead
  // to 2048. The position is taken from each call because the buffer may have moved.
  const std::string value(600, 'v');
  at = qxerr_addJsonString(&record, at, "long", value.c_str());
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(record.capacity, 1024u);
  at = qxerr_addJsonString(&record, at, "more", value.c_str());
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(record.capacity, 2048u);
  EXPECT_EQ(record.text(), R"({"long":")" + value + R"(","more":")" + value + R"("})");
  // A null position is passed on, so a chain of adds needs just one check at its end.
  EXPECT_EQ(qxerr_addJsonString(&record, nullptr, "x", "y"), nullptr);
  EXPECT_EQ(qxerr_addLocationMembers(&record, nullptr, &kLocation), nullptr);
}

TEST(Status, SetJsonReplacesTheText) {
  Record record;
  char* last = qxerr_setJson(&record, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, '}');
  EXPECT_EQ(record.text(), "{}");
  // The text has 708 characters: 6 before the value, 700 in it and 2 after. That is too long for
  // 512 bytes, and its last character sits at index 707.
  const std::string big = R"({"a":")" + std::string(700, 'a') + R"("})";
  last = qxerr_setJson(&record, big.c_str());
  EXPECT_EQ(record.capacity, 1024u);
  EXPECT_EQ(last, record.json + big.size() - 1);
  qxerr_setJson(&record, "[1]");
  EXPECT_EQ(record.text(), "[1]");
  EXPECT_EQ(record.capacity, 1024u);
  // The shorter text must also wipe the rest of the old one. Index 3 is its terminator, and 1023
  // holds the 'J', so 4 to 1022 must be zero.
  for (size_t i = 4; i < 1023; ++i) ASSERT_EQ(record.json[i], '\0') << i;
}

TEST(Status, CopyBypassesTheRuleAndFollowsTheSourceBuffer) {
  Record source;
  qxerr_setCodeWithLocation(&source, -3, &kLocation, nullptr);
  Record destination;
  // The destination holds an error that the replacement rule would protect; the copy must
  // overwrite it all the same.
  qxerr_setCode(&destination, -1);
  qxerr_setJson(&destination, R"({"old":1})");
  EXPECT_TRUE(qxerr_copyStatus(&destination, &source));
  EXPECT_EQ(destination.code, -3);
  EXPECT_EQ(destination.text(), source.text());
  EXPECT_NE(destination.json, source.json);

  // A source without a buffer makes the destination give up its own, instead of keeping the old
  // text or "{}".
  Record bare;
  bare.code = 7;
  EXPECT_TRUE(qxerr_copyStatus(&destination, &bare));
  EXPECT_EQ(destination.code, 7);
  EXPECT_EQ(destination.capacity, 0u);
  EXPECT_EQ(destination.json, nullptr);
}

TEST(Status, MergeCopiesTextOnlyWhenTheCodeChanges) {
  Record first;
  qxerr_setCodeWithLocation(&first, -3, &kLocation, nullptr);
  Record second;
  qxerr_setCode(&second, -4);
  qxerr_setJson(&second, R"({"second":1})");
  Record warning;
  qxerr_setCode(&warning, 5);

  Record target;
  bool allWritten = false;
  EXPECT_TRUE(qxerr_mergeStatus(&target, &warning, &allWritten));
  EXPECT_TRUE(allWritten);
  EXPECT_EQ(target.code, 5);
  EXPECT_EQ(target.json, nullptr);  // the warning had no text
  EXPECT_TRUE(qxerr_mergeStatus(&target, &first, nullptr));
  EXPECT_EQ(target.code, -3);
  EXPECT_EQ(target.text(), first.text());
  // -4 meets the held -3 and is refused, so its text must not arrive either.
  EXPECT_FALSE(qxerr_mergeStatus(&target, &second, nullptr));
  EXPECT_EQ(target.code, -3);
  EXPECT_EQ(target.text(), first.text());
  EXPECT_EQ(second.text(), R"({"second":1})");
}

// Behaves like the default but has another address, which is enough to forbid handing a buffer
// from one record to the other.
bool otherRealloc(qxerr_Status* status, int32_t capacity) { return qxerr_defaultReallocJson(status, capacity); }

TEST(Status, MergeMoveHandsTheBufferOver) {
  Record source;
  qxerr_setCodeWithLocation(&source, -3, &kLocation, nullptr);
  const std::string text = source.text();
  char* buffer = source.json;
  Record destination;
  EXPECT_TRUE(qxerr_mergeStatusMove(&destination, &source, nullptr));
  EXPECT_EQ(destination.json, buffer);
  EXPECT_EQ(destination.text(), text);
  EXPECT_EQ(destination.code, -3);
  // The source keeps its code but no buffer, so just one of the two destructors frees it.
  EXPECT_EQ(source.code, -3);
  EXPECT_EQ(source.capacity, 0u);
  EXPECT_EQ(source.json, nullptr);

  // A destination that already holds an error takes nothing.
  Record late;
  qxerr_setCodeWithLocation(&late, -9, &kLocation, nullptr);
  char* lateBuffer = late.json;
  EXPECT_FALSE(qxerr_mergeStatusMove(&destination, &late, nullptr));
  EXPECT_EQ(late.json, lateBuffer);
  EXPECT_EQ(destination.code, -3);

  // Different callbacks: the text is copied and the buffer stays.
  Record foreign;
  foreign.reallocJson = otherRealloc;
  qxerr_setCodeWithLocation(&foreign, -2, &kLocation, nullptr);
  Record copy;
  EXPECT_TRUE(qxerr_mergeStatusMove(&copy, &foreign, nullptr));
  EXPECT_NE(foreign.json, nullptr);
  EXPECT_NE(copy.json, foreign.json);
  EXPECT_EQ(copy.text(), foreign.text());
  Record bareForeign;
  bareForeign.reallocJson = otherRealloc;
  bareForeign.code = -1;
  Record fromBare;
  EXPECT_TRUE(qxerr_mergeStatusMove(&fromBare, &bareForeign, nullptr));
  // With different callbacks and no source text the result is "{}", unlike the plain merge above,
  // which left the target without a buffer.
  EXPECT_EQ(fromBare.text(), "{}");
}

// Allocates once at most this many bytes, then fails.
int32_t gLimit = 0;
bool limitedRealloc(qxerr_Status* status, int32_t capacity) {
  // A request of 0 is not above any limit used here, so a record can still free its buffer.
  if (capacity > gLimit) return false;
  return qxerr_defaultReallocJson(status, capacity);
}

TEST(Status, AllocationFailureKeepsTheCodeAndAValidText) {
  Record none;
  none.reallocJson = limitedRealloc;
  gLimit = 0;
  // Starts true, so the false below must come from the call. The code is taken even where no text
  // can be stored.
  bool allWritten = true;
  EXPECT_TRUE(qxerr_setCodeWithLocation(&none, -6, &kLocation, &allWritten));
  EXPECT_FALSE(allWritten);
  EXPECT_EQ(none.code, -6);
  EXPECT_EQ(none.json, nullptr);

  // Room for the first member only: the rest is left out, the text stays valid.
  Record small;
  small.reallocJson = limitedRealloc;
  gLimit = 512;
  // The first member with its braces takes 42 bytes and the file member would add 490, more than
  // the 512 allowed. Line and component would fit, but are left out too once a member has failed.
  const std::string longFile(480, 'f');
  const qxerr_SourceLocation location{longFile.c_str(), 1, "tamsa", "tamsaerr_invParameter"};
  EXPECT_TRUE(qxerr_setCodeWithLocation(&small, -6, &location, &allWritten));
  EXPECT_FALSE(allWritten);
  EXPECT_EQ(small.code, -6);
  EXPECT_EQ(small.text(), R"({"error_constant":"tamsaerr_invParameter"})");
  EXPECT_TRUE(lumo_validate(small.json, nullptr));
}

}  // namespace
