#include "config/PendingCopy.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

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

// Whether the user may write a file of that owner, group and mode, told by
// the class the user falls in. The group stands for the user's groups: a
// copy is given the file's group only by a member of it.
bool mayWrite(const struct stat& file, uid_t user, gid_t group) {
    if (user == 0) {
        return true;
    }
    if (user == file.st_uid) {
        return (file.st_mode & S_IWUSR) != 0;
    }
    if (group == file.st_gid) {
        return (file.st_mode & S_IWGRP) != 0;
    }
    return (file.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::string encodePendingCopy(std::string_view old, std::string_view text) {
    std::string copy = header(old.size(), text.size());
    copy.append(old);
    copy.append(text);
    return copy;
}

bool decodePendingCopy(std::string_view copy, std::string& old, std::string& text) {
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
    old.assign(copy.substr(position, oldSize));
    text.assign(copy.substr(position + oldSize));
    return true;
}

bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text) {
    if (file == text) {
        return true;
    }
    if (file.size() > old.size()) {
        return file.size() <= text.size() && text.substr(0, file.size()) == file;
    }
    if (file.size() < old.size()) {
        return false;
    }
    // The new text reached some k <= old's size: the file agrees with it
    // up to k and with old from k on.
    std::size_t agreesWithText = 0;
    while (agreesWithText < file.size() && agreesWithText < text.size() && file[agreesWithText] == text[agreesWithText]) {
        ++agreesWithText;
    }
    std::size_t agreesWithOldFrom = old.size();
    while (agreesWithOldFrom > 0 && file[agreesWithOldFrom - 1] == old[agreesWithOldFrom - 1]) {
        --agreesWithOldFrom;
    }
    return agreesWithOldFrom <= agreesWithText;
}

bool mayUseCopy(const struct stat& file, const struct stat& copy, uid_t user) {
    return S_ISREG(copy.st_mode) && copy.st_nlink == 1 && (copy.st_uid == file.st_uid || copy.st_uid == user);
}

bool grantsNoMoreThan(const struct stat& copy, const struct stat& file) {
    if (!mayWrite(file, copy.st_uid, copy.st_gid)) {
        return false;
    }
    const bool othersMayWriteFile = (file.st_mode & S_IWOTH) != 0;
    if ((copy.st_mode & S_IWOTH) != 0 && !othersMayWriteFile) {
        return false;
    }
    const bool groupMayWriteFile = copy.st_gid == file.st_gid && (file.st_mode & S_IWGRP) != 0;
    return (copy.st_mode & S_IWGRP) == 0 || groupMayWriteFile || othersMayWriteFile;
}

}  // namespace qxjsonconfig
