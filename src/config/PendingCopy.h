#pragma once

// The pending copy that a write of the configuration file keeps beside it
// until the file holds the new text: a header line giving two lengths, the
// text the file held when the write began, then the new text. Copies are
// written from their first byte on, so one cut short never decodes.
//
// And what a load judges before it finishes such a write: a copy is used
// only when it is no second name of another file, put back only when its
// owner may write the file and it lets nobody else write what the file
// would not, and only over what that very write (or its undoing) may have
// left in the file.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxjsonconfig {

std::string encodePendingCopy(std::string_view old, std::string_view text);
// False unless the bytes are one header and exactly the two texts it gives;
// the texts are views into the copy.
bool decodePendingCopy(std::string_view copy, std::string_view& old, std::string_view& text);
// The size of the largest copy of a write between texts of at most
// textLimit bytes.
std::size_t pendingCopyLimit(std::size_t textLimit);

// Whether a rewrite of the file from old to text in place, cut short
// anywhere or partly undone, may have left it: each byte the one of old or
// of text at its place, and a length between theirs.
bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text);

// A regular file of one link.
bool mayUseCopy(const struct stat& copy);

// The kernel's tags of ACL entries.
enum AclTag : std::uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
};

// One entry of an access ACL, as the kernel gives it in the value of
// "system.posix_acl_access".
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
    bool operator==(const AclEntry&) const = default;
};

// The value's entries: a version 2 header, then tag, permissions and id of
// each entry. False for anything else, and for an ACL without its owner,
// group and other entries or with named entries but no mask.
bool decodeAcl(std::string_view value, std::vector<AclEntry>& entries);
std::string encodeAcl(const std::vector<AclEntry>& entries);

// Who may write a file: its owner, group and permission bits, and its
// access ACL where it has one.
struct FileAccess {
    enum class Acl { none, entries, unreadable };
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    Acl acl = Acl::none;
    std::vector<AclEntry> entries;
};

FileAccess accessOf(const struct stat& info, FileAccess::Acl acl = FileAccess::Acl::none,
                    std::vector<AclEntry> entries = {});

// Whether the user, a member of the groups, may write the file.
bool mayWrite(const FileAccess& file, uid_t user, const std::vector<gid_t>& groups);

// Whether the copy's owner, a member of ownerGroups, may write the file,
// and everyone else whom the copy lets write it may write the file too.
// Beside a file with an ACL, a copy must have the file's owner, group and
// ACL, or let no one but its owner in.
bool grantsNoMoreThan(const FileAccess& copy, const FileAccess& file, const std::vector<gid_t>& ownerGroups);

}  // namespace qxjsonconfig
