// A line about an input is told once, and again only where the input changed.
#include "config/ToldOnce.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "unit/config/LineCapture.h"
#include "unit/config/TempDir.h"

namespace {

using qxjsonconfig::fileState;
using qxjsonconfig::firstTelling;

TEST(ToldOnceTest, EachSubjectIsToldOnceAndAgainWhenItsStateChanges) {
    EXPECT_TRUE(firstTelling("a", "1"));
    EXPECT_FALSE(firstTelling("a", "1"));
    EXPECT_TRUE(firstTelling("b", "1"));
    EXPECT_TRUE(firstTelling("a", "2"));
    EXPECT_FALSE(firstTelling("a", "2"));
    EXPECT_TRUE(firstTelling("a", "1"));
}

// The memory of what was told is bounded. Beyond it a new subject is not
// told, rather than told at every pass, and one line says so, once; a
// subject it keeps is still told where its state changes.
TEST(ToldOnceTest, AFullMemoryNeverTurnsIntoTellingEveryTime) {
    configtest::LineCapture capture;
    EXPECT_TRUE(firstTelling("kept", "1"));
    constexpr int kSubjects = 10000;
    const auto pass = [] {
        int told = 0;
        for (int i = 0; i < kSubjects; ++i) {
            told += firstTelling("subject " + std::to_string(i), "1") ? 1 : 0;
        }
        return told;
    };
    EXPECT_LT(pass(), kSubjects);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(firstTelling("kept", "2"));
    EXPECT_FALSE(firstTelling("kept", "2"));
    const auto& lines = configtest::LineCapture::lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("no line about a further input of another user's is printed by this process"),
              std::string::npos)
        << lines[0];
}

TEST(ToldOnceTest, AFileChangedOrReplacedHasAnotherState) {
    configtest::TempDir dir;
    const std::string path = dir.file("x.fake");
    EXPECT_EQ(fileState(path.c_str()), "none");
    std::ofstream(path) << "{}";
    const std::string first = fileState(path.c_str());
    EXPECT_NE(first, "none");
    EXPECT_EQ(fileState(path.c_str()), first);
    std::ofstream(path, std::ios::app) << " ";
    const std::string grown = fileState(path.c_str());
    EXPECT_NE(grown, first);
    const std::string other = dir.file("y.fake");
    std::ofstream(other) << "{} ";
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_NE(fileState(path.c_str()), grown);
}

}  // namespace
