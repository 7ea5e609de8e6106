// A line about an input is told once, and again only where the input changed.
#include "config/ToldOnce.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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
