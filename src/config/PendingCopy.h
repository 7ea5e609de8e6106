#pragma once

// The pending copy that a write of the configuration file keeps beside it
// until the file holds the new text: a header line giving two lengths, the
// text the file held when the write began, then the new text. Copies are
// written from their first byte on, so one cut short never decodes.
//
// And what a load or a save judges before it trusts a copy: read from the
// two files alone, never from who the process or the copy's owner is.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qxjsonconfig {

std::string encodePendingCopy(std::string_view old, std::string_view text);
// False unless the bytes are one header and exactly the two texts it gives;
// the texts are views into the copy.
bool decodePendingCopy(std::string_view copy, std::string_view& old, std::string_view& text);
// The size of the largest copy of a write between texts of at most
// textLimit bytes.
std::size_t pendingCopyLimit(std::size_t textLimit);
// The first bytes of every copy: with them zeroed, a copy never decodes.
std::size_t pendingCopyMarkSize();

// Whether a rewrite of the file from old to text in place, cut short
// anywhere or partly undone, may have left it: each byte the one of old or
// of text at its place, and a length between theirs.
bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text);

// Who may read and write a file: its owner, group and mode, and its access
// ACL as the kernel gives it ("system.posix_acl_access").
struct FileAccess {
    struct stat info {};
    bool known = false;  // false: not all of it could be read
    std::string acl;     // empty: none
};

// Every user may read and write it, and no ACL holds anyone back.
bool isForEveryone(const FileAccess& access);

// Whether the copy may hold the file's texts: one regular file of one link,
// not the file itself, that lets in exactly whom the file lets in. It has
// the file's owner, group, mode bits and ACL; or, beside a file every user
// may read and write, it lets every user read and write it too. Whoever
// may write such a copy may write the file, and whoever may read it may
// read the file.
bool mayUseCopy(const FileAccess& copy, const FileAccess& file);

}  // namespace qxjsonconfig
