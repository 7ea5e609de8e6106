// The pending copy's format and the judgements a load makes on it: which
// headers decode, which file contents a rewrite cut short or undone may
// leave, which ACL values decode, who may write a file, and which owners,
// modes and ACLs let a copy be used and put back.
#include "config/PendingCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qxjsonconfig::decodePendingCopy;
using qxjsonconfig::encodePendingCopy;

TEST(PendingCopyTest, OnlyTheHeaderThisLibraryWritesDecodes) {
    for (const auto& [old, text] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"", "{}"}, {"{\"a\":1}", ""}, {"1 2\n", "tamsa.config pending write 1 0 0\n"}}) {
        const std::string copy = encodePendingCopy(old, text);
        std::string_view decodedOld = "stale";
        std::string_view decodedText = "stale";
        EXPECT_TRUE(decodePendingCopy(copy, decodedOld, decodedText)) << old << text;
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
        std::string_view old;
        std::string_view text;
        EXPECT_FALSE(decodePendingCopy(copy, old, text)) << testing::PrintToString(copy);
    }
}

// What a rewrite writes over what: the first k bytes of bytes over base.
std::string over(const std::string& base, const std::string& bytes, std::size_t k) {
    return bytes.substr(0, k) + (k < base.size() ? base.substr(k) : "");
}

TEST(PendingCopyTest, EveryCopyOfTextsWithinALimitIsWithinTheCopysLimit) {
    for (const std::size_t limit : {std::size_t{0}, std::size_t{9}, std::size_t{10}, std::size_t{64} << 20}) {
        SCOPED_TRACE(limit);
        const std::string text(limit, 'x');
        EXPECT_LE(encodePendingCopy(text, text).size(), qxjsonconfig::pendingCopyLimit(limit));
        EXPECT_GE(qxjsonconfig::pendingCopyLimit(limit), 2 * limit);
    }
}

TEST(PendingCopyTest, ARewriteCutShortOrUndoneLeavesEachByteOldOrNew) {
    // New texts longer than, as long as and shorter than the old one, and
    // contents no rewrite from the one to the other, nor its undoing, leaves.
    const struct {
        std::string old;
        std::string text;
        std::vector<std::string> neverLeft;
    } rewrites[] = {
        {"", "abc", {"x", "abcx", "bc"}},
        {"abcdef", "abXdefgh", {"abYdef", "abXdeX", "aXcdef", "abXdefghi", "abcde"}},
        {"abcdef", "xyzuvw", {"xbczvY", "xyzdeX", "xyzuv", "abcdefx"}},
        {"abcdef", "ab", {"a", "abX", "bcdef", "abcdefg"}},
        {"abcdef", "", {"bcdef", "abcdeX"}},
        {"aaaa", "aaab", {"aaaab", "aaa", "baaa"}},
    };
    for (const auto& r : rewrites) {
        SCOPED_TRACE(r.old + " -> " + r.text);
        // Written up to k, then cut to the new length, then the old text
        // written back up to j and the old length restored.
        std::vector<std::string> left;
        for (std::size_t k = 0; k <= r.text.size(); ++k) {
            left.push_back(over(r.old, r.text, k));
        }
        left.push_back(r.text);
        for (std::size_t i = 0, written = left.size(); i < written; ++i) {
            for (std::size_t j = 0; j <= r.old.size(); ++j) {
                left.push_back(over(left[i], r.old, j));
            }
        }
        for (const std::string& file : left) {
            EXPECT_TRUE(qxjsonconfig::isCutShortRewrite(file, r.old, r.text)) << file;
        }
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

// Whoever owns it: whether its owner may write the file is judged apart.
TEST(PendingCopyTest, ACopyIsUsedOnlyWhenItIsOneRegularFile) {
    const struct {
        const char* what;
        struct stat copy;
        bool used;
    } cases[] = {
        {"the file's owner's", statOf(0, 0, S_IFREG | 0600), true},
        {"the user's", statOf(1000, 1000, S_IFREG | 0600), true},
        {"another user's", statOf(1001, 1001, S_IFREG | 0600), true},
        {"with a second name", statOf(0, 0, S_IFREG | 0600, 2), false},
        {"a directory", statOf(0, 0, S_IFDIR | 0700), false},
        {"a FIFO", statOf(0, 0, S_IFIFO | 0600), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::mayUseCopy(c.copy), c.used) << c.what;
    }
}

using qxjsonconfig::AclEntry;
using qxjsonconfig::FileAccess;

constexpr std::uint16_t kUserObj = qxjsonconfig::kAclUserObj;
constexpr std::uint16_t kUser = qxjsonconfig::kAclUser;
constexpr std::uint16_t kGroupObj = qxjsonconfig::kAclGroupObj;
constexpr std::uint16_t kGroup = qxjsonconfig::kAclGroup;
constexpr std::uint16_t kMask = qxjsonconfig::kAclMask;
constexpr std::uint16_t kOther = qxjsonconfig::kAclOther;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// A file with that ACL; its mode bits follow the ACL as the kernel keeps
// them.
FileAccess withAcl(uid_t owner, gid_t group, const std::vector<AclEntry>& entries) {
    mode_t mode = S_IFREG;
    for (const AclEntry& e : entries) {
        mode |= e.tag == kUserObj ? e.permissions << 6 : e.tag == kMask ? e.permissions << 3 : e.tag == kOther ? e.permissions : 0;
    }
    return qxjsonconfig::accessOf(statOf(owner, group, mode), FileAccess::Acl::entries, entries);
}

FileAccess plain(uid_t owner, gid_t group, mode_t mode) { return qxjsonconfig::accessOf(statOf(owner, group, S_IFREG | mode)); }

std::string bytes(const std::vector<unsigned>& values) {
    std::string text;
    for (const unsigned v : values) {
        text += static_cast<char>(v);
    }
    return text;
}

TEST(PendingCopyTest, OnlyTheKernelsAclValueDecodesAndEntriesEncodeToIt) {
    // What "setfacl -m u:1000:rw,g:100:r" leaves on a 0644 file.
    const std::string value = bytes({2, 0, 0, 0,                                 //
                                     1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // user::rw-
                                     2, 0, 6, 0, 0xE8, 0x03, 0, 0,               // user:1000:rw-
                                     4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // group::r--
                                     8, 0, 4, 0, 100, 0, 0, 0,                   // group:100:r--
                                     0x10, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,      // mask::rw-
                                     0x20, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF});    // other::r--
    std::vector<AclEntry> entries;
    ASSERT_TRUE(qxjsonconfig::decodeAcl(value, entries));
    EXPECT_EQ(entries, (std::vector<AclEntry>{{kUserObj, 6, kNoId},
                                              {kUser, 6, 1000},
                                              {kGroupObj, 4, kNoId},
                                              {kGroup, 4, 100},
                                              {kMask, 6, kNoId},
                                              {kOther, 4, kNoId}}));
    EXPECT_EQ(qxjsonconfig::encodeAcl(entries), value);
    const std::string base = value.substr(0, 4) + value.substr(4, 8) + value.substr(20, 8) + value.substr(44, 8);
    EXPECT_TRUE(qxjsonconfig::decodeAcl(base, entries)) << "owner, group and other alone";
    const struct {
        const char* what;
        std::string value;
    } refused[] = {
        {"empty", ""},
        {"version 1", bytes({1, 0, 0, 0}) + value.substr(4)},
        {"an entry cut short", value.substr(0, value.size() - 1)},
        {"no entries", value.substr(0, 4)},
        {"an unknown tag", value + bytes({0x40, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"permissions past rwx", bytes({2, 0, 0, 0, 1, 0, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF}) + base.substr(12)},
        {"two owners", value + value.substr(4, 8)},
        {"no other entry", value.substr(0, value.size() - 8)},
        {"named entries without a mask", value.substr(0, 36) + value.substr(44)},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(qxjsonconfig::decodeAcl(r.value, entries)) << r.what;
    }
}

TEST(PendingCopyTest, AUserMayWriteAFileAsItsOwnerGroupModeAndAclSay) {
    const std::vector<AclEntry> acl = {{kUserObj, 6, kNoId}, {kUser, 6, 1000}, {kUser, 4, 1001},
                                       {kGroupObj, 4, kNoId}, {kGroup, 6, 200}, {kMask, 6, kNoId},
                                       {kOther, 0, kNoId}};
    std::vector<AclEntry> narrowMask = acl;
    narrowMask[5].permissions = 4;
    std::vector<AclEntry> readOnlyOwner = acl;
    readOnlyOwner[0].permissions = 4;
    const struct {
        const char* what;
        FileAccess file;
        uid_t user;
        std::vector<gid_t> groups;
        bool writes;
    } cases[] = {
        {"root", plain(1000, 100, 0444), 0, {}, true},
        {"the owner", plain(1000, 100, 0644), 1000, {}, true},
        {"the owner, though the group may", plain(1000, 100, 0464), 1000, {100}, false},
        {"a member through another group of its", plain(0, 100, 0664), 1002, {1002, 100}, true},
        {"no member, whatever its own group", plain(0, 100, 0664), 1002, {1002}, false},
        {"another user", plain(0, 100, 0666), 1002, {1002}, true},
        {"a named user", withAcl(0, 100, acl), 1000, {}, true},
        {"a named user the mask holds back", withAcl(0, 100, narrowMask), 1000, {}, false},
        {"a named user who may only read, though one of a writing group", withAcl(0, 100, acl), 1001, {200}, false},
        {"one of a named group", withAcl(0, 100, acl), 1002, {200}, true},
        {"one of the file's group", withAcl(0, 100, acl), 1002, {100}, false},
        {"one of both groups", withAcl(0, 100, acl), 1002, {100, 200}, true},
        {"one of no group of the ACL", withAcl(0, 100, acl), 1002, {300}, false},
        {"the ACL's owner who may only read", withAcl(1000, 100, readOnlyOwner), 1000, {200}, false},
        {"the owner of a file whose ACL cannot be read",
         qxjsonconfig::accessOf(statOf(1000, 100, S_IFREG | 0660), FileAccess::Acl::unreadable), 1000, {}, true},
        {"one of the group of a file whose ACL cannot be read",
         qxjsonconfig::accessOf(statOf(1000, 100, S_IFREG | 0660), FileAccess::Acl::unreadable), 1002, {100}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::mayWrite(c.file, c.user, c.groups), c.writes) << c.what;
    }
}

TEST(PendingCopyTest, ACopyIsPutBackOnlyWhenItGrantsNoWriteTheFileDoesNot) {
    // The file of a named user who may write it, a group that may only
    // read it and others who may not.
    const std::vector<AclEntry> acl = {{kUserObj, 6, kNoId}, {kUser, 6, 1000}, {kGroupObj, 4, kNoId},
                                       {kMask, 6, kNoId},    {kOther, 0, kNoId}};
    const FileAccess aclFile = withAcl(0, 100, acl);
    const struct {
        const char* what;
        FileAccess file;
        FileAccess copy;
        std::vector<gid_t> ownerGroups;
        bool putBack;
    } cases[] = {
        {"root's copy with the file's mode", plain(0, 0, 0644), plain(0, 0, 0644), {}, true},
        {"root's copy of a file no one may write", plain(0, 0, 0444), plain(0, 0, 0444), {}, true},
        {"everyone may write the copy, not the file", plain(0, 0, 0644), plain(0, 0, 0666), {}, false},
        {"others may write the copy, not the file", plain(0, 0, 0644), plain(0, 0, 0646), {}, false},
        {"everyone may write both", plain(0, 0, 0666), plain(1000, 1000, 0666), {1000}, true},
        {"a user's copy of a file only root may write", plain(0, 0, 0644), plain(1000, 1000, 0600), {1000}, false},
        {"the owner's copy of a file its owner may not write", plain(1000, 1000, 0466), plain(1000, 1000, 0400), {1000},
         false},
        {"a group member's copy of a group-writable file", plain(0, 100, 0664), plain(1000, 100, 0664), {1000, 100},
         true},
        {"a copy of another group", plain(0, 100, 0664), plain(1000, 1000, 0600), {1000}, false},
        // A folder that gives new files its group gives them to anyone.
        {"a copy of the file's group by one of another", plain(0, 100, 0664), plain(1000, 100, 0664), {1000}, false},
        {"the group may write the copy, not the file", plain(0, 100, 0644), plain(0, 100, 0664), {}, false},
        {"another group may write the copy", plain(0, 100, 0664), plain(0, 200, 0664), {}, false},
        {"the file's owner, who may not write it, is one of the copy's group", plain(1000, 100, 0464),
         plain(1001, 100, 0664), {100}, false},
        {"a copy whose ACL lets its group class write", plain(0, 100, 0664),
         qxjsonconfig::accessOf(statOf(0, 100, S_IFREG | 0660), FileAccess::Acl::entries,
                                {{kUserObj, 6, kNoId}, {kUser, 6, 1002}, {kGroupObj, 6, kNoId}, {kMask, 6, kNoId},
                                 {kOther, 0, kNoId}}),
         {}, false},
        {"root's copy with the file's owner, group and ACL", aclFile, withAcl(0, 100, acl), {}, true},
        {"root's copy with the file's mode but no ACL", aclFile, plain(0, 100, 0660), {}, false},
        {"root's copy with the file's ACL and another group", aclFile, withAcl(0, 200, acl), {}, false},
        {"a named user's copy for its owner alone", aclFile, plain(1000, 1000, 0600), {1000}, true},
        {"a named user's copy its group may read", aclFile, plain(1000, 1000, 0640), {1000}, false},
        {"a copy for its owner alone by one of the group, who may only read", aclFile, plain(1001, 100, 0600), {100},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::grantsNoMoreThan(c.copy, c.file, c.ownerGroups), c.putBack) << c.what;
    }
}

}  // namespace
