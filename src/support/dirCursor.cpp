/*
 * Walks a directory with the current entry already read: opening loads the first entry,
 * dirCursor_readFile describes the current one, and dirCursor_next loads the one after it. A
 * caller loops while hasNext is nonzero, since reaching the end still returns 0. Failures return
 * -1 with the reason in errno.
 */
#include "support/dirCursor.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t maxPathLength = sizeof(DirCursor::path) - 1;
constexpr std::size_t maxNameLength = sizeof(DirFile::name) - 1;

void readEntry(DirCursor* cursor)
{
    // The entry belongs to the directory stream, and the next read or the close may invalidate it.
    cursor->entry = readdir(cursor->dir);
    if (cursor->entry == nullptr) {
        cursor->hasNext = 0;
    }
}

} // namespace

int dirCursor_open(DirCursor* cursor, const char* path)
{
    if (cursor == nullptr || path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    const std::size_t length = std::strlen(path);
    if (length > maxPathLength) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Releases a directory left open from earlier use, so dir must be null or an open stream even
    // before the first open.
    dirCursor_close(cursor);
    std::memcpy(cursor->path, path, length + 1);
    cursor->dir = opendir(cursor->path);
    if (cursor->dir == nullptr) {
        dirCursor_close(cursor);
        // Set after the close, which could change errno itself; every opendir failure is reported
        // as ENOENT.
        errno = ENOENT;
        return -1;
    }
    cursor->hasNext = 1;
    readEntry(cursor);
    return 0;
}

int dirCursor_next(DirCursor* cursor)
{
    if (cursor == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (cursor->hasNext == 0 || cursor->dir == nullptr) {
        errno = ENOENT;
        return -1;
    }
    readEntry(cursor);
    return 0;
}

int dirCursor_readFile(const DirCursor* cursor, DirFile* file)
{
    if (cursor == nullptr || file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (cursor->hasNext == 0 || cursor->entry == nullptr) {
        errno = ENOENT;
        return -1;
    }
    const char* name = cursor->entry->d_name;
    const std::size_t pathLength = std::strlen(cursor->path);
    const std::size_t nameLength = std::strlen(name);
    // The 1 is for the slash; the terminator is already excluded from both limits.
    if (pathLength + nameLength + 1 > maxPathLength || nameLength > maxNameLength) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(file->path, cursor->path, pathLength);
    file->path[pathLength] = '/';
    std::memcpy(file->path + pathLength + 1, name, nameLength + 1);
    std::memcpy(file->name, name, nameLength + 1);
    // stat follows symbolic links, so a link to a directory counts as a directory. On failure its
    // errno is left for the caller.
    if (stat(file->path, &file->status) != 0) {
        return -1;
    }
    const char* dot = std::strrchr(file->name, '.');
    // "a.tar.gz" gives 6, the start of "gz"; "README" has no dot and gives 6, its terminator, so
    // the extension reads as empty.
    file->extensionOffset = dot != nullptr ? static_cast<std::size_t>(dot + 1 - file->name) : nameLength;
    file->isDirectory = S_ISDIR(file->status.st_mode) ? 1 : 0;
    file->isRegularFile = S_ISREG(file->status.st_mode) ? 1 : 0;
    return 0;
}

void dirCursor_close(DirCursor* cursor)
{
    if (cursor == nullptr) {
        return;
    }
    cursor->path[0] = '\0';
    cursor->hasNext = 0;
    if (cursor->dir != nullptr) {
        closedir(cursor->dir);
        cursor->dir = nullptr;
    }
    cursor->entry = nullptr;
}
