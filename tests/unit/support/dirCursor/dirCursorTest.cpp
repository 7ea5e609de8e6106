#include "support/dirCursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// A fresh temporary directory holding a few kinds of entries.
class DirCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dircursor-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    void touch(const std::string& name)
    {
        const int fd = open((root + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }

    std::string root;
};

TEST_F(DirCursorTest, WalksEveryEntryAndDescribesIt)
{
    touch("devices.fake");
    touch("README");
    touch("a.b.json");
    touch(".hidden");
    touch("trailing.");
    ASSERT_EQ(mkdir((root + "/sub.d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub.d", (root + "/link").c_str()), 0);

    struct Seen {
        std::string extension;
        int isDirectory;
        int isRegularFile;
        std::string path;
    };
    std::map<std::string, Seen> seen;
    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, root.c_str()), 0);
    EXPECT_STREQ(cursor.path, root.c_str());
    while (cursor.hasNext) {
        DirFile file;
        ASSERT_EQ(dirCursor_readFile(&cursor, &file), 0);
        seen[file.name] = {file.extension(), file.isDirectory, file.isRegularFile, file.path};
        ASSERT_EQ(dirCursor_next(&cursor), 0);
    }
    errno = 0;
    EXPECT_EQ(dirCursor_next(&cursor), -1);
    EXPECT_EQ(errno, ENOENT);
    DirFile none;
    errno = 0;
    EXPECT_EQ(dirCursor_readFile(&cursor, &none), -1);
    EXPECT_EQ(errno, ENOENT);
    dirCursor_close(&cursor);

    const std::map<std::string, std::tuple<std::string, int, int>> expected = {
        {".", {"", 1, 0}},           {"..", {"", 1, 0}},        {"devices.fake", {"fake", 0, 1}},
        {"README", {"", 0, 1}},      {"a.b.json", {"json", 0, 1}}, {".hidden", {"hidden", 0, 1}},
        {"trailing.", {"", 0, 1}},   {"sub.d", {"d", 1, 0}},    {"link", {"", 1, 0}},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [name, want] : expected) {
        ASSERT_EQ(seen.count(name), 1u) << name;
        const Seen& got = seen[name];
        EXPECT_EQ(got.extension, std::get<0>(want)) << name;
        EXPECT_EQ(got.isDirectory, std::get<1>(want)) << name;
        EXPECT_EQ(got.isRegularFile, std::get<2>(want)) << name;
        EXPECT_EQ(got.path, root + "/" + name);
    }
}

TEST_F(DirCursorTest, ACopiedRecordKeepsItsOwnExtension)
{
    touch("devices.fake");
    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, root.c_str()), 0);
    DirFile original;
    bool found = false;
    while (cursor.hasNext && !found) {
        ASSERT_EQ(dirCursor_readFile(&cursor, &original), 0);
        found = std::strcmp(original.name, "devices.fake") == 0;
        ASSERT_EQ(dirCursor_next(&cursor), 0);
    }
    dirCursor_close(&cursor);
    ASSERT_TRUE(found);

    DirFile copy = original;
    std::memset(static_cast<void*>(&original), 'x', sizeof original);
    EXPECT_STREQ(copy.extension(), "fake");
    EXPECT_GE(copy.extension(), copy.name);
    EXPECT_LT(copy.extension(), copy.name + sizeof copy.name);
}

TEST_F(DirCursorTest, AnEmptyDirectoryOpensAndADanglingLinkFailsItsStat)
{
    ASSERT_EQ(symlink("missing-target", (root + "/dangling").c_str()), 0);
    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, root.c_str()), 0);
    int failures = 0;
    while (cursor.hasNext) {
        DirFile file;
        errno = 0;
        if (dirCursor_readFile(&cursor, &file) != 0) {
            ++failures;
            EXPECT_EQ(errno, ENOENT);
            EXPECT_STREQ(file.name, "dangling");
        }
        ASSERT_EQ(dirCursor_next(&cursor), 0);
    }
    EXPECT_EQ(failures, 1);
    dirCursor_close(&cursor);
}

TEST_F(DirCursorTest, OpenRejectsBadArguments)
{
    const std::string tooLong(4096, 'a');
    const std::string longest = "/" + std::string(4094, 'a');
    struct Case {
        const char* what;
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"NULL path", nullptr, EINVAL},
        {"empty path", "", EINVAL},
        {"4096 characters", tooLong.c_str(), ENAMETOOLONG},
        {"missing directory", "/nonexistent-dircursor-dir", ENOENT},
        {"4095 characters, missing", longest.c_str(), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirCursor cursor;
        errno = 0;
        EXPECT_EQ(dirCursor_open(&cursor, c.path), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(cursor.dir, nullptr);
        EXPECT_EQ(cursor.hasNext, 0);
    }
    errno = 0;
    EXPECT_EQ(dirCursor_open(nullptr, root.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DirCursorTest, ATooLongPathLeavesAnOpenWalkUntouched)
{
    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, root.c_str()), 0);
    DIR* const dir = cursor.dir;
    const std::string tooLong(5000, 'b');
    errno = 0;
    EXPECT_EQ(dirCursor_open(&cursor, tooLong.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(cursor.dir, dir);
    EXPECT_STREQ(cursor.path, root.c_str());
    EXPECT_EQ(cursor.hasNext, 1);
    dirCursor_close(&cursor);
}

TEST_F(DirCursorTest, EntryPathOfMoreThan4095CharactersIsRejected)
{
    // Nest directories until the walked directory's path leaves room for a
    // short entry name but not for the entry "toolong".
    std::string dir = root;
    const std::string segment(200, 'd');
    while (dir.size() + 1 + segment.size() < 4080) {
        dir += "/" + segment;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
    }
    const std::string fill(4092 - dir.size() - 1, 'e');
    dir += "/" + fill;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(dir.size(), 4092u);
    // "." and ".." fit (4092 + 1 + 2 = 4095), "toolong" does not.
    // The entry's own path is too long for the system as well: create it
    // relative to its directory.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    const int fd = openat(dirFd, "toolong", O_CREAT | O_WRONLY, 0644);
    close(dirFd);
    ASSERT_GE(fd, 0);
    close(fd);

    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, dir.c_str()), 0);
    std::set<std::string> accepted;
    int tooLong = 0;
    while (cursor.hasNext) {
        DirFile file;
        errno = 0;
        if (dirCursor_readFile(&cursor, &file) == 0) {
            accepted.insert(file.name);
        } else {
            EXPECT_EQ(errno, ENAMETOOLONG);
            ++tooLong;
        }
        ASSERT_EQ(dirCursor_next(&cursor), 0);
    }
    dirCursor_close(&cursor);
    EXPECT_EQ(accepted, (std::set<std::string>{".", ".."}));
    EXPECT_EQ(tooLong, 1);
}

TEST(DirCursor, MissingArgumentsAndUnopenedCursors)
{
    DirCursor unopened;
    DirFile file;
    errno = 0;
    EXPECT_EQ(dirCursor_next(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dirCursor_readFile(nullptr, &file), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dirCursor_readFile(&unopened, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dirCursor_next(&unopened), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(dirCursor_readFile(&unopened, &file), -1);
    EXPECT_EQ(errno, ENOENT);

    // Closing an unused cursor, twice, and a NULL one, is harmless.
    dirCursor_close(&unopened);
    dirCursor_close(&unopened);
    dirCursor_close(nullptr);
    EXPECT_EQ(unopened.dir, nullptr);
    EXPECT_EQ(unopened.entry, nullptr);
    EXPECT_EQ(unopened.hasNext, 0);

    // A cursor that walked once can be opened again on another directory.
    DirCursor cursor;
    ASSERT_EQ(dirCursor_open(&cursor, "/"), 0);
    ASSERT_EQ(dirCursor_open(&cursor, "/tmp"), 0);
    EXPECT_STREQ(cursor.path, "/tmp");
    dirCursor_close(&cursor);
    EXPECT_STREQ(cursor.path, "");
    EXPECT_EQ(cursor.dir, nullptr);
}

} // namespace
