#include "config/PendingCopy.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace qxjsonconfig {

namespace {

constexpr std::string_view kHeaderStart = "tamsa.config pending write 1 ";

std::string header(std::uint64_t oldSize, std::uint64_t textSize) {
    return std::string(kHeaderStart) + std::to_string(oldSize) + " " + std::to_string(textSize) + "\n";
}

// A decimal number followed by the separator, from position on.
bool number(std::string_view copy, std::size_t& position, char separator, std::uint64_t& value) {
    const char* begin = copy.data() + position;
    const char* end = copy.data() + copy.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop == end || *stop != separator) {
        return false;
    }
    position = static_cast<std::size_t>(stop - copy.data()) + 1;
    return true;
}

constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kWrite = 2;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;

// Little-endian, as the kernel lays the value out.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

bool isMember(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool mayWriteByAcl(const FileAccess& file, uid_t user, const std::vector<gid_t>& groups) {
    std::uint16_t mask = 7;
    for (const AclEntry& e : file.entries) {
        if (e.tag == kAclMask) {
            mask = e.permissions;
        }
    }
    // Owner, then named user, then every group the user is in, then
    // others: the first class that matches decides.
    for (const AclEntry& e : file.entries) {
        if (e.tag == kAclUserObj && user == file.owner) {
            return (e.permissions & kWrite) != 0;
        }
    }
    for (const AclEntry& e : file.entries) {
        if (e.tag == kAclUser && e.id == user) {
            return (e.permissions & mask & kWrite) != 0;
        }
    }
    bool inAGroup = false;
    for (const AclEntry& e : file.entries) {
        const bool matches = (e.tag == kAclGroupObj && isMember(groups, file.group)) ||
                             (e.tag == kAclGroup && isMember(groups, static_cast<gid_t>(e.id)));
        if (matches && (e.permissions & mask & kWrite) != 0) {
            return true;
        }
        inAGroup = inAGroup || matches;
    }
    if (inAGroup) {
        return false;
    }
    for (const AclEntry& e : file.entries) {
        if (e.tag == kAclOther) {
            return (e.permissions & kWrite) != 0;
        }
    }
    return false;
}

}  // namespace

std::string encodePendingCopy(std::string_view old, std::string_view text) {
    std::string copy = header(old.size(), text.size());
    copy.append(old);
    copy.append(text);
    return copy;
}

bool decodePendingCopy(std::string_view copy, std::string_view& old, std::string_view& text) {
    if (copy.substr(0, kHeaderStart.size()) != kHeaderStart) {
        return false;
    }
    std::size_t position = kHeaderStart.size();
    std::uint64_t oldSize = 0;
    std::uint64_t textSize = 0;
    if (!number(copy, position, ' ', oldSize) || !number(copy, position, '\n', textSize)) {
        return false;
    }
    // Only the header this library writes: no leading zeros or signs.
    if (header(oldSize, textSize) != copy.substr(0, position)) {
        return false;
    }
    const std::size_t rest = copy.size() - position;
    if (oldSize > rest || textSize != rest - oldSize) {
        return false;
    }
    old = copy.substr(position, oldSize);
    text = copy.substr(position + oldSize);
    return true;
}

std::size_t pendingCopyLimit(std::size_t textLimit) {
    constexpr std::size_t kDigits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    return 2 * textLimit + kHeaderStart.size() + kDigits + 1 + kDigits + 1;
}

bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text) {
    if (file.size() < std::min(old.size(), text.size()) || file.size() > std::max(old.size(), text.size())) {
        return false;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        const bool fromOld = i < old.size() && file[i] == old[i];
        const bool fromText = i < text.size() && file[i] == text[i];
        if (!fromOld && !fromText) {
            return false;
        }
    }
    return true;
}

bool mayUseCopy(const struct stat& copy) { return S_ISREG(copy.st_mode) && copy.st_nlink == 1; }

bool decodeAcl(std::string_view value, std::vector<AclEntry>& entries) {
    entries.clear();
    if (value.size() < kAclHeaderSize || (value.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
        littleEndian(value, 0, 4) != kAclVersion) {
        return false;
    }
    std::size_t owners = 0;
    std::size_t groups = 0;
    std::size_t others = 0;
    std::size_t masks = 0;
    std::size_t named = 0;
    for (std::size_t at = kAclHeaderSize; at < value.size(); at += kAclEntrySize) {
        AclEntry e;
        e.tag = static_cast<std::uint16_t>(littleEndian(value, at, 2));
        e.permissions = static_cast<std::uint16_t>(littleEndian(value, at + 2, 2));
        e.id = littleEndian(value, at + 4, 4);
        if ((e.permissions & ~7u) != 0) {
            return false;
        }
        switch (e.tag) {
        case kAclUserObj: ++owners; break;
        case kAclGroupObj: ++groups; break;
        case kAclOther: ++others; break;
        case kAclMask: ++masks; break;
        case kAclUser:
        case kAclGroup: ++named; break;
        default: return false;
        }
        entries.push_back(e);
    }
    return owners == 1 && groups == 1 && others == 1 && masks <= 1 && (named == 0 || masks == 1);
}

std::string encodeAcl(const std::vector<AclEntry>& entries) {
    std::string value;
    const auto put = [&value](std::uint32_t n, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            value += static_cast<char>((n >> (8 * i)) & 0xFF);
        }
    };
    put(kAclVersion, kAclHeaderSize);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return value;
}

FileAccess accessOf(const struct stat& info, FileAccess::Acl acl, std::vector<AclEntry> entries) {
    FileAccess access;
    access.owner = info.st_uid;
    access.group = info.st_gid;
    access.mode = info.st_mode;
    access.acl = acl;
    access.entries = std::move(entries);
    return access;
}

bool mayWrite(const FileAccess& file, uid_t user, const std::vector<gid_t>& groups) {
    if (user == 0) {
        return true;
    }
    switch (file.acl) {
    case FileAccess::Acl::entries:
        return mayWriteByAcl(file, user, groups);
    case FileAccess::Acl::unreadable:
        // Only the owner's bits mean what they say.
        return user == file.owner && (file.mode & S_IWUSR) != 0;
    case FileAccess::Acl::none:
        break;
    }
    if (user == file.owner) {
        return (file.mode & S_IWUSR) != 0;
    }
    if (isMember(groups, file.group)) {
        return (file.mode & S_IWGRP) != 0;
    }
    return (file.mode & S_IWOTH) != 0;
}

bool grantsNoMoreThan(const FileAccess& copy, const FileAccess& file, const std::vector<gid_t>& ownerGroups) {
    if (!mayWrite(file, copy.owner, ownerGroups)) {
        return false;
    }
    if (file.acl != FileAccess::Acl::none) {
        const bool same = file.acl == FileAccess::Acl::entries && copy.acl == FileAccess::Acl::entries &&
                          copy.owner == file.owner && copy.group == file.group &&
                          (copy.mode & 0777) == (file.mode & 0777) && copy.entries == file.entries;
        return same || (copy.mode & 077) == 0;
    }
    // The group bits of a copy with an ACL also let its named users and
    // groups in.
    if (copy.acl != FileAccess::Acl::none && (copy.mode & S_IWGRP) != 0) {
        return false;
    }
    // Whom the copy's group or other bits let in may be the file's owner,
    // one of the file's group, or anyone else.
    const bool fileOwnerMayWrite = copy.owner == file.owner || (file.mode & S_IWUSR) != 0;
    const bool fileGroupMayWrite = (file.mode & S_IWGRP) != 0;
    const bool othersMayWriteFile = (file.mode & S_IWOTH) != 0;
    if ((copy.mode & S_IWOTH) != 0 && !(fileOwnerMayWrite && fileGroupMayWrite && othersMayWriteFile)) {
        return false;
    }
    return (copy.mode & S_IWGRP) == 0 ||
           (fileOwnerMayWrite && fileGroupMayWrite && (copy.group == file.group || othersMayWriteFile));
}

}  // namespace qxjsonconfig
