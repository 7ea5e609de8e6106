/*
 * Checks a growable string that reports trouble in two ways. Append takes a status and does
 * nothing once that holds an error, while reserve, resize and assign take none, so a failed
 * reserve shows through hasAllocationFailed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/qxkore/tBasicString.h"

using tamsa::nQXKORE000::tBasicString;

namespace {

TEST(BasicString, AppendAssignEraseResize) {
  nQXKORES100::tStatus status;
  tBasicString s;
  EXPECT_STREQ(s.c_str(), "");
  s.append("dev", &status);
  s.append("7", &status);
  EXPECT_STREQ(s.c_str(), "dev7");
  EXPECT_EQ(s.size(), 4u);

  s.resize(7, 'x');  // grows with the fill character
  EXPECT_STREQ(s.c_str(), "dev7xxx");
  s.resize(3, 'y');
  EXPECT_STREQ(s.c_str(), "dev");

  s.assign("abcdef", 6);
  s.erase(1, 2);
  EXPECT_STREQ(s.c_str(), "adef");
  s.erase(2, 100);  // no more than remain
  EXPECT_STREQ(s.c_str(), "ad");
  s.erase(9, 1);  // beyond the end
  EXPECT_STREQ(s.c_str(), "ad");
  s.assign("", 0);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(status.code, 0);
}

TEST(BasicString, AppendOfItsOwnTextSurvivesTheGrowth) {
  nQXKORES100::tStatus status;
  tBasicString s;
  s.assign("abc", 3);
  s.append(s.c_str(), &status);  // storage moves while the text is read
  // The text is now abcabc, so offset 4 points at its final bc and the result has 8 characters.
  s.append(s.c_str() + 4, &status);
  EXPECT_STREQ(s.c_str(), "abcabcbc");
  EXPECT_EQ(status.code, 0);
}

TEST(BasicString, ImpossibleSizesFailAndKeepTheContent) {
  tBasicString s;
  s.assign("keep", 4);
  // One more byte for a terminator would wrap this count to 0.
  s.reserve(UINT64_MAX);
  EXPECT_TRUE(s.hasAllocationFailed());
  EXPECT_STREQ(s.c_str(), "keep");
  s.resize(UINT64_MAX, 'x');
  EXPECT_STREQ(s.c_str(), "keep");
  // The literal has only five bytes, so this length must be refused before the source is read.
  s.assign("next", UINT64_MAX);
  EXPECT_STREQ(s.c_str(), "keep");
  s.assign("ok", 2);  // a successful assignment clears the failure
  EXPECT_FALSE(s.hasAllocationFailed());
}

TEST(BasicString, AppendDoesNothingWhileTheStatusHoldsAnError) {
  nQXKORES100::tStatus status;
  status.setCode(-1, "tamsa", "f", 1);
  tBasicString s;
  s.append("x", &status);
  EXPECT_STREQ(s.c_str(), "");
}

}  // namespace
