#pragma once

// The one way the device configuration touches its files: opened for
// reading and writing (created with 0666 when asked; anything but a regular
// file is refused), read and replaced whole, and serialised between threads
// (a recursive mutex per object) and processes (an advisory whole-file
// lock, taken by the outermost lock and dropped by the outermost unlock).
// read, write and the pending-copy functions assume the caller holds the
// lock.
//
// A write keeps the file's old text and its new one in a pending copy
// beside the file (the path with ".new" appended), written and made durable
// before the file is touched, and removes the copy once the file holds the
// new text durably; the file itself is rewritten in place, so its inode and
// the lock on it stay. A write that fails puts the old text back, and keeps
// the copy only where that too failed. A write cut short at any point, or
// failed at any call, leaves either the file as it was or a whole pending
// copy, from which finishInterruptedWrite ends that write. The copy is made
// afresh by each write, never through a link, and lets no one read or
// write it who may not read or write the file; a process that may not
// replace what is at its path writes without it, as before the copy
// existed.

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/FileLockImpl.h"

namespace qxjsonconfig {

struct FileAccess;

class LockableFile {
public:
    LockableFile(const char* path, bool create);
    ~LockableFile();
    LockableFile(const LockableFile&) = delete;
    LockableFile& operator=(const LockableFile&) = delete;

    void lock();
    void unlock();
    void read(std::string& content);
    void write(const char* begin, const char* end);

    // Puts back the new text of a write that was cut short, when the file
    // holds what that write may have left and accepts takes the text; every
    // copy judged is then removed, or emptied where the process may only
    // write it. A copy this process may not open, read or trust is ignored
    // with a debug line: it never makes the load fail, nor does it change
    // the file. Where the process could not put the text back and then take
    // the copy out of the way (it may not write the copy, or the file's
    // write failed), the file and the copy stay as they are, for a process
    // that may, and the text comes back for this load alone.
    std::optional<std::string> finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts);

private:
    static FILE* openFile(const char* path, bool create);
    static FILE* createWithRetries(const char* path, int retries);
    static int createExclusive(const char* path);
    // A new, empty copy that lets in whom the file lets in; -1 when the
    // write goes without one.
    int createPendingCopy(const FileAccess& fileAccess);
    // The copy written whole and durable, or no copy and the write's
    // failure thrown; false when the write goes without one.
    bool makePendingCopy(const FileAccess& fileAccess, std::string_view old, std::string_view text, struct stat& made);
    // No later load finds the copy judged: its name goes or, where the
    // folder keeps it, its content, through writable when that is open.
    void retirePendingCopy(const struct stat& judged, int writable = -1);

    // Opened only by a write or a look for what a write left: files that
    // are only read never get one.
    std::string pendingPath;
    FILE* file;
    pthread_mutex_t mutex;
    bool mutexReady = false;
    qxfsw::FileLockImpl fileLock;
    // Nesting depth of lock() in the thread that holds the mutex; only the
    // outermost lock and unlock touch the advisory lock. Kept under mutex.
    unsigned lockDepth = 0;
};

// The configuration folder ("sharedstatedir" + "/tamsa") and file.
std::string getConfigDirectory();
std::string getConfigFilePath();

}  // namespace qxjsonconfig
