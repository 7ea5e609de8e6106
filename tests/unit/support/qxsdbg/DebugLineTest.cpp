/*
 * Checks how a debug line is put together and when it is printed. A location and a format go in,
 * and a line with a fixed-width prefix, the message and a suffix comes out through the output hook
 * in qxsdbg_settings. The fixture points that hook at a global list, so the tests compare whole
 * lines. The alignment helper is tested directly, without the hook.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/qxsdbg.h"

namespace {

// Global because the hook is a plain function that receives nothing but the line.
std::vector<std::string> gLines;
void capture(const char* line) { gLines.emplace_back(line); }

// Captures every line through the output hook; the settings are restored.
class DebugLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole structure is saved, so a test may also change the threshold without affecting
    // later ones.
    saved_ = qxsdbg_settings;
    qxsdbg_settings.output = capture;
    gLines.clear();
  }
  void TearDown() override { qxsdbg_settings = saved_; }

  static void print(const qxsdbg_Location& location, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qxsdbg_formatLine(&location, format, args);
    va_end(args);
  }

  qxsdbg_Settings saved_;
};

TEST_F(DebugLine, PrefixNamesComponentFileAndLine) {
  print({"src/a.cpp", 7, "\n"}, "value %d", 5);
  ASSERT_EQ(gLines.size(), 1u);
  // The component is right-aligned in 10 columns and the file in 32: 23 blanks and the 9
  // characters of "src/a.cpp".
  EXPECT_EQ(gLines[0], "[     tamsa|" + std::string(23, ' ') + "src/a.cpp|0007] value 5\n");
}

TEST_F(DebugLine, FieldsAreRightAlignedAndCut) {
  // A file that is too long loses its beginning, since the end tells more, and a line number keeps
  // its last four digits: 12345 prints as 2345.
  struct Case {
    const char* file;
    int32_t line;
    const char* fileField;
    const char* lineField;
  } cases[] = {
      {"0123456789/123456789/123456789/123456789", 1, "89/123456789/123456789/123456789", "0001"},
      {"0123456789/123456789/123456789/1", 12345, "0123456789/123456789/123456789/1", "2345"},
      {"x.cpp", 0, "                           x.cpp", "0000"},
      {"", 999, "                                ", "0999"},
  };
  for (const Case& c : cases) {
    gLines.clear();
    print({c.file, c.line, "\n"}, "m");
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], std::string("[     tamsa|") + c.fileField + "|" + c.lineField + "] m\n") << c.file;
  }
}

TEST_F(DebugLine, LongMessagesAndSuffixesAreCutToTheLine) {
  const std::string message(600, 'm');
  print({"f.cpp", 1, "\n"}, "%s", message.c_str());
  ASSERT_EQ(gLines.size(), 1u);
  // 511 characters and a NUL fill 512 bytes. The message is shortened to make room for the
  // newline.
  EXPECT_EQ(gLines[0].size(), 511u);
  EXPECT_EQ(gLines[0].back(), '\n');
  EXPECT_EQ(gLines[0].substr(0, 51), "[     tamsa|" + std::string(27, ' ') + "f.cpp|0001] ");

  // A suffix that does not fit is clamped; the prefix gives way to it.
  const std::string suffix(600, 's');
  gLines.clear();
  print({"f.cpp", 1, suffix.c_str()}, "text");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], std::string(511, 's'));

  const std::string tail(500, 't');
  gLines.clear();
  print({"f.cpp", 1, tail.c_str()}, "text");
  ASSERT_EQ(gLines.size(), 1u);
  // The suffix of 500 leaves 511 - 500 = 11 characters, which is the "[" and the ten columns of
  // the component.
  EXPECT_EQ(gLines[0], "[     tamsa" + tail);
}

TEST_F(DebugLine, LevelDecidesWhetherALinePrints) {
  struct Case {
    // Levels are compared as signed numbers with the threshold 0x1000, so -1 stays below it.
    int32_t level;
    bool printed;
  } cases[] = {{0x0FFF, false}, {0x1000, true}, {0x2000, true}, {0x4000, true}, {-1, false}};
  const qxsdbg_Location location{"f.cpp", 3, "\n"};
  for (const Case& c : cases) {
    gLines.clear();
    qxsdbg_printLevel(c.level, &location, "level %d", c.level);
    EXPECT_EQ(gLines.size(), c.printed ? 1u : 0u) << c.level;
  }
  EXPECT_EQ(qxsdbg_settings.threshold, 0x1000);
}

TEST_F(DebugLine, SiteMacroRecordsItsLocation) {
  // The macro call must stay on the very next line, or the expected number is wrong.
  const int line = __LINE__ + 1;
  QXSDBG_PRINT(0x1000, "at %s", "site");
  ASSERT_EQ(gLines.size(), 1u);
  std::string file = __FILE__;
  // Mirrors the cut of the file field, because __FILE__ may be a long path.
  if (file.size() > 32) file = file.substr(file.size() - 32);
  char lineField[8];
  snprintf(lineField, sizeof lineField, "%04d", line % 10000);
  EXPECT_EQ(gLines[0], "[     tamsa|" + std::string(32 - file.size(), ' ') + file + "|" + lineField + "] at site\n");
  QXSDBG_PRINT(0x0001, "hidden");
  EXPECT_EQ(gLines.size(), 1u);
}

TEST_F(DebugLine, PlainPrintHasNoPrefixAndNoNewline) {
  qxsdbg_printf("%s=%u", "x", 3u);
  const std::string message(600, 'p');
  qxsdbg_printf("%s", message.c_str());
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(gLines[0], "x=3");
  EXPECT_EQ(gLines[1], std::string(511, 'p'));
}

TEST_F(DebugLine, VarLinePrintsWhateverTheThreshold) {
  // Above the levels used elsewhere here, so a line that obeyed the threshold would be dropped.
  qxsdbg_settings.threshold = 0x7FFFFFFF;
  qxsdbg_VarLine line({"s.cpp", 40, "\n"}, "{ ", "");
  line.print("%s%s%s", line.prefix, "getTime", line.trailer);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "[     tamsa|" + std::string(27, ' ') + "s.cpp|0040] { getTime\n");
}

TEST(DebugLineText, AlignmentIsBoundedByTheRoom) {
  // The width cuts on the left, the room on the right, and the room includes the NUL. "abc" with
  // width 5 and room 4 becomes two blanks and "a". Width 0 means no alignment.
  struct Case {
    const char* text;
    uint32_t width;
    size_t room;
    const char* expected;
  } cases[] = {
      {"abc", 0, 16, "abc"},
      {"abc", 5, 16, "  abc"},
      {"abcdef", 3, 16, "def"},
      {"abc", 5, 4, "  a"},
      {"abc", 5, 5, "  ab"},
      {"abcdef", 0, 3, "ab"},
      {"x", 2, 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    char* end = qxsdbg_appendAligned(buffer, c.room, c.text, c.width, ' ');
    EXPECT_EQ(std::string(buffer), c.expected) << c.text << " " << c.width << " " << c.room;
    EXPECT_EQ(end, buffer + strlen(c.expected));
    EXPECT_EQ(buffer[c.room], '#');  // nothing written beyond the room
  }
}

}  // namespace
