// A file made aside and given its path only whole: where someone puts
// another file at the aside name right before the step that gives the
// path, by a rename without replacing or by a link where renames take no
// flags, the placing fails, the path holds that other file, and nothing of
// the other's is removed.
#include "config/AsideFile.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit/config/TempDir.h"

#include "unit/config/lockableFile/FileCallSeams.h"

// Entries read from folders, by this program and the library's code in it.
std::atomic<long> entriesRead{0};

extern "C" struct dirent* readdir(DIR* folder) {
    static const auto next = reinterpret_cast<struct dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    ++entriesRead;
    return next(folder);
}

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

// Others may fill the configuration folder with names, so the look for
// asides a killed maker left is the folder's listing: a folder in which a
// look found none, and whose entries have not changed since, is not listed
// again. A name that comes there, even another user's, is looked for anew
// until it is gone. A folder changed within the last second of the clock
// (or later, where the clock went back) may change again without a new
// time, and is listed at every look.
TEST(AsideFileTest, AFolderInWhichALookFoundNoAsideIsNotListedAgainWhileItStaysTheSame) {
    configtest::TempDir dir;
    const std::string path = dir.file("tamsa.config");
    std::ofstream(path) << "{}";
    const std::vector<std::string> paths{path, path + ".new"};
    const auto listed = [&] {
        const long before = entriesRead;
        qxjsonconfig::AsideFile::removeLeftBehind(paths);
        return entriesRead - before > 0;
    };
    fileseams::clockAhead = -3600;
    EXPECT_TRUE(listed());
    EXPECT_TRUE(listed()) << "changed within the last second";
    fileseams::clockAhead = 10;
    EXPECT_TRUE(listed());
    EXPECT_FALSE(listed());
    EXPECT_FALSE(listed());
    const std::string theirs = path + ".aside-1-1-0";
    std::ofstream(theirs) << "";
    ASSERT_EQ(chown(theirs.c_str(), 1000, 1000), 0);
    EXPECT_TRUE(listed());
    EXPECT_TRUE(listed()) << "an aside is there";
    ASSERT_EQ(std::remove(theirs.c_str()), 0);
    EXPECT_TRUE(listed());
    EXPECT_FALSE(listed());
    fileseams::clockAhead = 0;
}

}  // namespace
