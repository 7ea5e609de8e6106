// The pending copy's format and the judgements a load makes on it: which
// headers decode, which file contents a rewrite cut short may leave, and
// which owners and modes let a copy be used and put back.
#include "config/PendingCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using qxjsonconfig::decodePendingCopy;
using qxjsonconfig::encodePendingCopy;

TEST(PendingCopyTest, OnlyTheHeaderThisLibraryWritesDecodes) {
    for (const auto& [old, text] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"", "{}"}, {"{\"a\":1}", ""}, {"1 2\n", "tamsa.config pending write 1 0 0\n"}}) {
        std::string decodedOld = "stale";
        std::string decodedText = "stale";
        EXPECT_TRUE(decodePendingCopy(encodePendingCopy(old, text), decodedOld, decodedText)) << old << text;
        EXPECT_EQ(decodedOld, old);
        EXPECT_EQ(decodedText, text);
    }
    for (const char* copy : {
             "",
             "tamsa.config pending write 1 1 1\nab\n",
             "tamsa.config pending write 1 1 1\na",
             "tamsa.config pending write 2 1 1\nab",
             "tamsa.config pending write 1 01 1\nab",
             "tamsa.config pending write 1 +1 1\nab",
             "tamsa.config pending write 1  1 1\nab",
             "tamsa.config pending write 1 1 1 \nab",
             "tamsa.config pending write 1 1\nab",
             "tamsa.config pending write 1 1 1ab",
             "tamsa.config pending write 1 3 18446744073709551615\nab",
             "tamsa.config pending write 1 18446744073709551616 0\nab",
             "Tamsa.config pending write 1 1 1\nab",
             "{\"version\":1}",
         }) {
        std::string old;
        std::string text;
        EXPECT_FALSE(decodePendingCopy(copy, old, text)) << testing::PrintToString(copy);
    }
}

TEST(PendingCopyTest, ARewriteCutShortLeavesTheNewTextOverTheOld) {
    // New texts longer than, as long as and shorter than the old one, and
    // contents no rewrite from the one to the other leaves.
    const struct {
        std::string old;
        std::string text;
        std::vector<std::string> neverLeft;
    } rewrites[] = {
        {"", "abc", {"x", "abcx", "bc"}},
        {"abcdef", "abXdefgh", {"abcdefg", "abXdeX", "aXcdef", "abXdefghi", "abcde"}},
        {"abcdef", "xyzuvw", {"abcuvw", "xyzdeX", "xyzuv", "abcdefx"}},
        {"abcdef", "ab", {"abcde", "a", "abX", "bcdef"}},
        {"abcdef", "", {"bcdef", "abcdeX"}},
        {"aaaa", "aaab", {"aaaab", "aaa", "baaa"}},
    };
    for (const auto& r : rewrites) {
        SCOPED_TRACE(r.old + " -> " + r.text);
        for (std::size_t k = 0; k <= r.text.size(); ++k) {
            const std::string file = r.text.substr(0, k) + (k < r.old.size() ? r.old.substr(k) : "");
            EXPECT_TRUE(qxjsonconfig::isCutShortRewrite(file, r.old, r.text)) << file;
        }
        EXPECT_TRUE(qxjsonconfig::isCutShortRewrite(r.text, r.old, r.text));
        for (const std::string& file : r.neverLeft) {
            EXPECT_FALSE(qxjsonconfig::isCutShortRewrite(file, r.old, r.text)) << file;
        }
    }
}

struct stat statOf(uid_t uid, gid_t gid, mode_t mode, nlink_t links = 1) {
    struct stat info {};
    info.st_uid = uid;
    info.st_gid = gid;
    info.st_mode = mode;
    info.st_nlink = links;
    return info;
}

TEST(PendingCopyTest, ACopyIsUsedOnlyWhenItIsOneRegularFileOfTheOwnerOrTheUser) {
    const struct stat file = statOf(0, 0, S_IFREG | 0666);
    const struct {
        const char* what;
        struct stat copy;
        uid_t user;
        bool used;
    } cases[] = {
        {"the file's owner's", statOf(0, 0, S_IFREG | 0600), 1000, true},
        {"the user's", statOf(1000, 1000, S_IFREG | 0600), 1000, true},
        {"another user's", statOf(1000, 1000, S_IFREG | 0600), 0, false},
        {"with a second name", statOf(0, 0, S_IFREG | 0600, 2), 0, false},
        {"a directory", statOf(0, 0, S_IFDIR | 0700), 0, false},
        {"a FIFO", statOf(0, 0, S_IFIFO | 0600), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::mayUseCopy(file, c.copy, c.user), c.used) << c.what;
    }
}

TEST(PendingCopyTest, ACopyIsPutBackOnlyWhenItGrantsNoWriteTheFileDoesNot) {
    const struct {
        const char* what;
        struct stat file;
        struct stat copy;
        bool putBack;
    } cases[] = {
        {"root's copy with the file's mode", statOf(0, 0, S_IFREG | 0644), statOf(0, 0, S_IFREG | 0644), true},
        {"root's copy of a file no one may write", statOf(0, 0, S_IFREG | 0444), statOf(0, 0, S_IFREG | 0444), true},
        {"everyone may write the copy, not the file", statOf(0, 0, S_IFREG | 0644), statOf(0, 0, S_IFREG | 0666),
         false},
        {"everyone may write both", statOf(0, 0, S_IFREG | 0666), statOf(1000, 1000, S_IFREG | 0666), true},
        {"a user's copy of a file only root may write", statOf(0, 0, S_IFREG | 0644), statOf(1000, 1000, S_IFREG | 0600),
         false},
        {"the owner's copy of a file its owner may not write", statOf(1000, 1000, S_IFREG | 0466),
         statOf(1000, 1000, S_IFREG | 0400), false},
        {"a group member's copy of a group-writable file", statOf(0, 100, S_IFREG | 0664), statOf(1000, 100, S_IFREG | 0664),
         true},
        {"a copy of another group", statOf(0, 100, S_IFREG | 0664), statOf(1000, 1000, S_IFREG | 0600), false},
        {"the group may write the copy, not the file", statOf(0, 100, S_IFREG | 0644), statOf(0, 100, S_IFREG | 0664),
         false},
        {"another group may write the copy", statOf(0, 100, S_IFREG | 0664), statOf(0, 200, S_IFREG | 0664), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::grantsNoMoreThan(c.copy, c.file), c.putBack) << c.what;
    }
}

}  // namespace
