#pragma once

// The pending copy that a write of the configuration file keeps beside it
// until the file holds the new text: a header line giving two lengths, the
// text the file held when the write began, then the new text. Copies are
// written from their first byte on, so one cut short never decodes.
//
// And what a load judges before it finishes such a write: a copy is used
// only when it is no second name of another file and belongs to the file's
// owner or to the loading user, put back only when it lets nobody write
// what the file would not, and only over what that very write may have
// left in the file.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qxjsonconfig {

std::string encodePendingCopy(std::string_view old, std::string_view text);
// False unless the bytes are one header and exactly the two texts it gives.
bool decodePendingCopy(std::string_view copy, std::string& old, std::string& text);

// Whether a rewrite of the file from old to text, cut short anywhere, may
// have left it: text's first k bytes, then old's bytes from k on (none
// once past old's end), or text itself.
bool isCutShortRewrite(std::string_view file, std::string_view old, std::string_view text);

// A regular file of one link, owned by the file's owner or by the user.
bool mayUseCopy(const struct stat& file, const struct stat& copy, uid_t user);
// Whether the copy's owner may write the file, and everyone else whom the
// copy's mode lets write the copy may write the file too.
bool grantsNoMoreThan(const struct stat& copy, const struct stat& file);

}  // namespace qxjsonconfig
