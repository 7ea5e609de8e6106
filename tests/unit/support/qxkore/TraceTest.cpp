/*
 * Checks that the trace object is live with the console as its destination, and that this
 * destination writes plain, counted and configuration texts correctly. Output is read back by
 * capturing stderr.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/qxkore/tConsoleTraceDestination.h"
#include "support/qxkore/tTrace.h"

using tamsa::nQXKORE000::tConsoleTraceDestination;
using tamsa::nQXKORE000::tTrace;

namespace {

TEST(Trace, BuiltAtLoadWithTheConsoleDestination) {
  tTrace& trace = tTrace::instance();
  EXPECT_TRUE(trace.isLive());
  EXPECT_EQ(trace.getDestination(), &tTrace::consoleDestination());
  EXPECT_STREQ(trace.getDestination()->outputRoutineName(), "qxsdbg_printf");
  EXPECT_TRUE(trace.getDestination()->isAvailable());
}

TEST(ConsoleTraceDestination, PrintsTextsWithoutPrefix) {
  tConsoleTraceDestination destination;
  testing::internal::CaptureStderr();
  // The "%s" must come out unchanged: the text is data, not a format.
  destination.print("plain %s text");
  destination.printCounted("abcdef", 3);
  destination.printCounted("xy", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain %s textabc");
}

TEST(ConsoleTraceDestination, CountAboveIntMaxIsClampedNotMisread) {
  tConsoleTraceDestination destination;
  testing::internal::CaptureStderr();
  // Converted to int, these counts would turn negative. The texts end at their NUL long before the
  // count is reached.
  destination.printCounted("whole", static_cast<uint64_t>(INT_MAX) + 1);
  destination.printCounted("text", UINT64_MAX);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "wholetext");
}

TEST(ConsoleTraceDestination, ConfigurationTextIsCutToTheBuffer) {
  tConsoleTraceDestination destination;
  char small[10];
  memset(small, '#', sizeof small);
  uint64_t needed = 0;
  char* end = destination.writeConfiguration(small, sizeof small, &needed);
  // Nine characters and the NUL fill the ten bytes. The returned pointer lies behind the NUL, not
  // on it.
  EXPECT_STREQ(small, " --destin");
  EXPECT_EQ(end, small + sizeof small);
  // The full need, 19 characters and the NUL, is reported even when the text was cut or, as below,
  // no buffer was given.
  EXPECT_EQ(needed, 20u);

  char room[32];
  end = destination.writeConfiguration(room, sizeof room, nullptr);
  EXPECT_STREQ(room, " --destination kore");
  EXPECT_EQ(end, room + 20);

  needed = 0;
  EXPECT_EQ(destination.writeConfiguration(nullptr, 0, &needed), nullptr);
  EXPECT_EQ(needed, 20u);
}

}  // namespace
