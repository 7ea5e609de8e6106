#pragma once

// Reader of the entries of one directory. Failures return -1 with errno
// set; nothing here throws.

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>

struct DirCursor {
    char path[4096] = {};     // the directory, NUL-terminated
    int hasNext = 0;          // 1 while a current entry exists
    DIR* dir = nullptr;       // NULL when closed
    struct dirent* entry = nullptr; // the current entry, NULL when none
};

struct DirFile {
    char path[4096] = {};     // directory + "/" + name
    char name[256] = {};
    // Offset into name of the text after its last '.', or of its end when
    // the name has no '.'; kept as an offset so that copies stay valid.
    std::size_t extensionOffset = 0;
    int isDirectory = 0;
    int isRegularFile = 0;
    struct stat status = {};  // stat of path, links followed

    const char* extension() const noexcept { return name + extensionOffset; }
};

// Opens the walk on path and reads the first entry (an empty directory
// opens too, "." and ".." are entries). 0 or -1.
int dirCursor_open(DirCursor* cursor, const char* path);
// Reads the next entry; after the last one hasNext becomes 0. 0 or -1.
int dirCursor_next(DirCursor* cursor);
// Fills the record for the current entry. 0 or -1.
int dirCursor_readFile(const DirCursor* cursor, DirFile* file);
// Ends the walk; a NULL cursor is ignored and closing twice is harmless.
void dirCursor_close(DirCursor* cursor);
