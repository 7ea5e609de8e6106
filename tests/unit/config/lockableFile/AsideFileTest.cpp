// A file made aside and given its path only whole: where someone puts
// another file at the aside name right before the step that gives the
// path, by a rename without replacing or by a link where renames take no
// flags, the placing fails, the path holds that other file, and nothing of
// the other's is removed.
#include "config/AsideFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "unit/config/TempDir.h"

#include "unit/config/lockableFile/FileCallSeams.h"

namespace {

namespace fs = std::filesystem;

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(AsideFileTest, AFileSwappedInAtTheAsideNameIsNotTakenForTheOneMade) {
    for (const bool withoutFlags : {false, true}) {
        SCOPED_TRACE(withoutFlags ? "given by a link" : "given by a rename");
        configtest::TempDir dir;
        const std::string path = dir.file("tamsa.config");
        fileseams::renamesWithoutFlags = withoutFlags;
        qxjsonconfig::AsideFile made(path);
        ASSERT_GE(made.fd(), 0);
        struct stat own {};
        ASSERT_EQ(fstat(made.fd(), &own), 0);
        std::string swappedAt;
        ino_t theirs = 0;
        fileseams::beforeNaming = [&](const std::string& from, const std::string& to) {
            if (to != path || !swappedAt.empty()) {
                return;
            }
            swappedAt = from;
            ASSERT_EQ(std::rename(from.c_str(), (from + ".stash").c_str()), 0);
            std::ofstream(from) << "someone's text";
            theirs = inodeOf(from);
        };
        const int placed = made.placeAtFreeName();
        fileseams::beforeNaming = {};
        fileseams::renamesWithoutFlags = false;
        ASSERT_FALSE(swappedAt.empty()) << "no step gave the path";
        EXPECT_EQ(placed, EEXIST);
        EXPECT_EQ(inodeOf(path), theirs);
        EXPECT_NE(inodeOf(path), own.st_ino);
        // Renamed to the path, or linked there and still at the aside name.
        EXPECT_EQ(fs::exists(swappedAt), withoutFlags);
    }
}

}  // namespace
