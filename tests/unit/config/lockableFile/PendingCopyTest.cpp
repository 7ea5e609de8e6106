// The pending copy's format and the judgement made on it: which headers
// decode, which file contents a rewrite cut short or undone may leave, and
// which owners, groups, modes and ACLs let a copy be used.
#include "config/PendingCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using qxjsonconfig::decodePendingCopy;
using qxjsonconfig::encodePendingCopy;

TEST(PendingCopyTest, OnlyTheHeaderThisLibraryWritesDecodes) {
    // Each text is empty once while the other is not, and once both are. The last pair has a
    // newline in the old text and a header line as the new one, so the split has to come from the
    // header's lengths, not from a search of the body.
    for (const auto& [old, text] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"", "{}"}, {"{\"a\":1}", ""}, {"1 2\n", "tamsa.config pending write 1 0 0\n"}}) {
        const std::string copy = encodePendingCopy(old, text);
        // Both views start as something no pair contains, so a decode that returns true without
        // setting them fails, even where the expected text is empty.
        std::string_view decodedOld = "stale";
        std::string_view decodedText = "stale";
        EXPECT_TRUE(decodePendingCopy(copy, decodedOld, decodedText)) << old << text;
        EXPECT_EQ(decodedOld, old);
        EXPECT_EQ(decodedText, text);
    }
    // The numbers must have one spelling: "01", "+1" and a doubled space, which a lenient number
    // parser takes, are refused. The lengths must account for the body exactly, so one byte too
    // many or too few is refused. 3 + 18446744073709551615 wraps to 2 in 64 bits, just the size of
    // "ab", so a plain sum of the lengths would accept it; 18446744073709551616 no longer fits in
    // 64 bits.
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
    // k must not exceed bytes.size(), or bytes of base would go missing from the middle. Over
    // "abcdef", two bytes of "xyz" give "xycdef". Once k reaches the end of base nothing of it is
    // left, and the check keeps substr from throwing when k is past that end.
    return bytes.substr(0, k) + (k < base.size() ? base.substr(k) : "");
}

TEST(PendingCopyTest, EveryCopyOfTextsWithinALimitIsWithinTheCopysLimit) {
    // The limit holds for each text, not for their sum. From 9 to 10 a length gains a digit, so
    // the header grows as well as the body; 64 << 20 gives lengths of eight digits.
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
        // Contents that must be refused: a byte that neither text has at that place, as in
        // "abYdef", or a length below the shorter text or above the longer, as "abcde" and
        // "abXdefghi" are for the second row.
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
        // k = 0 is the old file untouched. With a shorter new text the old tail stays at each k:
        // "ab" over "abcdef" is still "abcdef" until the file is cut.
        for (std::size_t k = 0; k <= r.text.size(); ++k) {
            left.push_back(over(r.old, r.text, k));
        }
        left.push_back(r.text);
        // The count is taken before the loop because the body appends to the same vector; tested
        // against the growing size, the loop would never end.
        for (std::size_t i = 0, written = left.size(); i < written; ++i) {
            // An undoing may start from any state above, so old and new bytes mix: "xyzdef" with
            // one byte put back is "ayzdef". Restoring the old length after a full write-back
            // yields the old text, which k = 0 already added.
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

using qxjsonconfig::FileAccess;

constexpr char kAcl[] = "\x02\0\0\0\x01\0\x06\0\xff\xff\xff\xff\x02\0\x06\0\xe8\x03\0\0";  // part of one, as bytes

// Files are inode 1 in the tables below, copies inode 2.
FileAccess accessOf(uid_t uid, gid_t gid, mode_t mode, nlink_t links = 1, ino_t inode = 2,
                    const std::string& acl = "") {
    FileAccess access;
    access.info.st_uid = uid;
    access.info.st_gid = gid;
    access.info.st_mode = mode;
    access.info.st_nlink = links;
    // One device for all, so the inode number alone tells whether two entries are the same file.
    access.info.st_dev = 1;
    access.info.st_ino = inode;
    access.known = true;
    access.acl = acl;
    return access;
}

// Read from the two files alone: who the process or the copy's owner is,
// and which groups anyone is in, plays no part.
TEST(PendingCopyTest, ACopyIsUsedOnlyWhenItLetsInExactlyWhomTheFileLetsIn) {
    // The length is passed because the bytes include zeros, at the first of which a plain C string
    // would end; the - 1 drops the literal's own terminator.
    const std::string acl(kAcl, sizeof kAcl - 1);
    const FileAccess file = accessOf(0, 100, S_IFREG | 0660, 1, 1);
    const FileAccess forEveryone = accessOf(0, 100, S_IFREG | 0666, 1, 1);
    const FileAccess withAcl = accessOf(0, 100, S_IFREG | 0660, 1, 1, acl);
    // Inode 3 is neither the file's nor a copy's, so this entry can stand on either side of the
    // table. Owner, group, mode and links all match, which leaves known as the only ground for
    // refusal.
    FileAccess unreadableAcl = accessOf(0, 100, S_IFREG | 0660, 1, 3);
    unreadableAcl.known = false;
    // Two ways lead to use. Either owner, group, permission bits and ACL equal the file's, or the
    // file is open to everyone without an ACL and the copy is too, whoever owns it; only then may
    // the copy grant more, as 0777 beside 0666 does. Mode 0646 does not count as open to everyone,
    // since its group may not write. Neither way admits a second link.
    const struct {
        const char* what;
        FileAccess copy;
        // Some rows bind this to a temporary. Brace initialisation of an aggregate keeps such a
        // temporary alive as long as the array; giving the struct a constructor would leave the
        // reference dangling.
        const FileAccess& file;
        bool used;
    } cases[] = {
        {"the file's owner, group and mode", accessOf(0, 100, S_IFREG | 0660), file, true},
        {"the setgid bit aside", accessOf(0, 100, S_IFREG | 02660), file, true},
        {"another owner", accessOf(1000, 100, S_IFREG | 0660), file, false},
        {"another group", accessOf(0, 1000, S_IFREG | 0660), file, false},
        {"more for the group", accessOf(0, 100, S_IFREG | 0670), file, false},
        {"less for the group", accessOf(0, 100, S_IFREG | 0640), file, false},
        {"other bits the file has not", accessOf(0, 100, S_IFREG | 0666), file, false},
        {"a second name", accessOf(0, 100, S_IFREG | 0660, 2), file, false},
        {"the file itself", accessOf(0, 100, S_IFREG | 0660, 1, 1), accessOf(0, 100, S_IFREG | 0660, 1, 1), false},
        {"a directory", accessOf(0, 100, S_IFDIR | 0660), file, false},
        {"a FIFO", accessOf(0, 100, S_IFIFO | 0660), file, false},
        {"the file's ACL", accessOf(0, 100, S_IFREG | 0660, 1, 2, acl), withAcl, true},
        {"no ACL beside a file with one", accessOf(0, 100, S_IFREG | 0660), withAcl, false},
        {"an ACL beside a file without", accessOf(0, 100, S_IFREG | 0660, 1, 2, acl), file, false},
        {"another ACL", accessOf(0, 100, S_IFREG | 0660, 1, 2, acl + std::string(8, '\0')), withAcl, false},
        {"a copy whose ACL could not be read", unreadableAcl, file, false},
        {"beside a file whose ACL could not be read", accessOf(0, 100, S_IFREG | 0660), unreadableAcl, false},
        {"any user's, beside a file for everyone", accessOf(65534, 65534, S_IFREG | 0666), forEveryone, true},
        {"any user's for everyone with more", accessOf(65534, 65534, S_IFREG | 0777), forEveryone, true},
        {"any user's that not everyone may write", accessOf(65534, 65534, S_IFREG | 0600), forEveryone, false},
        {"any user's with an ACL", accessOf(65534, 65534, S_IFREG | 0666, 1, 2, acl), forEveryone, false},
        {"any user's beside a file its group may only read", accessOf(65534, 65534, S_IFREG | 0646),
         accessOf(0, 100, S_IFREG | 0646, 1, 1), false},
        {"any user's beside a file for everyone by its ACL", accessOf(65534, 65534, S_IFREG | 0666),
         accessOf(0, 100, S_IFREG | 0666, 1, 1, acl), false},
        {"a second name beside a file for everyone", accessOf(0, 100, S_IFREG | 0666, 2), forEveryone, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxjsonconfig::mayUseCopy(c.copy, c.file), c.used) << c.what;
    }
}

TEST(PendingCopyTest, ACopyWhoseMarkIsZeroedNeverDecodes) {
    std::string copy = encodePendingCopy("{}", "{\"a\":1}");
    // As many zeros go in as bytes come out, so the lengths and the body still agree and only the
    // mark can make the decode fail.
    copy.replace(0, qxjsonconfig::pendingCopyMarkSize(), qxjsonconfig::pendingCopyMarkSize(), '\0');
    std::string_view old;
    std::string_view text;
    EXPECT_FALSE(decodePendingCopy(copy, old, text));
}

}  // namespace
