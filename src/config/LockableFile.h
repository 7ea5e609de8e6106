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
// beside the file (the path with ".new" appended) until the file holds the
// new text durably, and removes the copy then; the file itself is rewritten
// in place, so its inode and the lock on it stay. A write cut short at any
// point leaves either the file as it was or a whole pending copy, from
// which finishInterruptedWrite ends that write. The copy is made afresh by
// each write, with the file's own permissions, never through a link; a
// process that may not replace what is at its path writes without it, as
// before the copy existed.

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/FileLockImpl.h"

namespace qxjsonconfig {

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
    // holds what that write may have left and accepts takes the text; a
    // copy judged so is removed where the process may. A copy this process
    // may not open, read or trust is ignored with a debug line: it never
    // makes the load fail, nor does it change the file.
    void finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts);

private:
    static FILE* openFile(const char* path, bool create);
    static FILE* createWithRetries(const char* path, int retries);
    static int createExclusive(const char* path);
    // A new, empty copy; NULL when the write goes without one.
    FILE* createPendingCopy(const struct stat& fileInfo);
    void removePendingCopy(FILE* pending);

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
