/*
 * Builds and parses the copy that goes with a rewrite of the configuration file, and judges
 * whether a copy fits the file beside it. Encoding puts a header with two sizes before the two
 * texts, and decoding accepts only bytes that encoding would produce. The other checks compare
 * contents byte by byte, or owner, mode and ACL, using values passed in by the caller.
 */
#include "config/PendingCopy.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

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
    // The end is tested before the separator is looked at, so a copy that stops inside the number
    // is refused without reading past it. A value too large for 64 bits comes back from from_chars
    // as an error.
    if (error != std::errc() || stop == end || *stop != separator) {
        return false;
    }
    position = static_cast<std::size_t>(stop - copy.data()) + 1;
    return true;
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
    // Subtracting instead of adding the sizes avoids wrap-around. With 8 bytes left, sizes 3 and 5
    // pass, while an old size of 9 fails before the subtraction is made.
    if (oldSize > rest || textSize != rest - oldSize) {
        return false;
    }
    // The outputs are set only here, so a false return leaves the caller's views untouched.
    old = copy.substr(position, oldSize);
    text = copy.substr(position + oldSize);
    return true;
}

std::size_t pendingCopyLimit(std::size_t textLimit) {
    // digits10 is 19 for uint64_t, but its largest value has 20 digits, hence the + 1. Two such
    // numbers, a space and a newline add 42 bytes to the header start and the two texts.
    constexpr std::size_t kDigits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    return 2 * textLimit + kHeaderStart.size() + kDigits + 1 + kDigits + 1;
}

bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text) {
    if (file.size() < std::min(old.size(), text.size()) || file.size() > std::max(old.size(), text.size())) {
        return false;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        // With old "abcd" and text "axyz", the file "axcd" passes, as each byte matches one of
        // them in place, while "aqcd" fails at index 1. The index checks guard the shorter text.
        const bool fromOld = i < old.size() && file[i] == old[i];
        const bool fromText = i < text.size() && file[i] == text[i];
        if (!fromOld && !fromText) {
            return false;
        }
    }
    return true;
}

std::size_t pendingCopyMarkSize() { return kHeaderStart.size(); }

bool isForEveryone(const FileAccess& access) {
    // All six bits must be set: 0777 passes, 0664 does not.
    constexpr mode_t kReadWriteForAll = 0666;
    return access.known && (access.info.st_mode & kReadWriteForAll) == kReadWriteForAll && access.acl.empty();
}

bool mayUseCopy(const FileAccess& copy, const FileAccess& file) {
    const struct stat& c = copy.info;
    const struct stat& f = file.info;
    // The stat fields count only when both are known. A second link would let the copy be changed
    // under another name, and an equal device and inode mean that both are one file.
    if (!copy.known || !file.known || !S_ISREG(c.st_mode) || c.st_nlink != 1 ||
        (c.st_dev == f.st_dev && c.st_ino == f.st_ino)) {
        return false;
    }
    // The mask leaves the set-user-ID, set-group-ID and sticky bits out of the comparison.
    const bool same = c.st_uid == f.st_uid && c.st_gid == f.st_gid && (c.st_mode & 0777) == (f.st_mode & 0777) &&
                      copy.acl == file.acl;
    return same || (isForEveryone(file) && isForEveryone(copy));
}

}  // namespace qxjsonconfig
