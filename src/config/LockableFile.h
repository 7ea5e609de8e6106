#pragma once

// The one way the device configuration touches its files: opened for
// reading and writing (created with 0666 when asked; anything but a regular
// file is refused), read and replaced whole, and serialised between threads
// (a recursive mutex per object) and processes (an advisory whole-file
// lock, taken by the outermost lock and dropped by the outermost unlock).
// read, write and the pending-copy functions assume the caller holds the
// lock.
//
// A write keeps its whole text in a pending copy beside the file (the path
// with ".new" appended) until the file holds it durably, and empties the
// copy then; the file itself is rewritten in place, so its inode and the
// lock on it stay. A write cut short at any point leaves either the file
// as it was or a whole pending copy, which completePendingWrite puts back.
// A process that may not create files in the folder writes without the
// copy, as before the copy existed.

#include <pthread.h>

#include <cstdio>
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

    // The pending copy's content; false when there is none. The caller
    // judges whether the text is whole.
    bool readPendingWrite(std::string& content);
    // Puts a whole pending text over the file, then empties the copy.
    void completePendingWrite(const std::string& content);

private:
    static FILE* openFile(const char* path, bool create);
    static FILE* createWithRetries(const char* path, int retries);
    static int createExclusive(const char* path);
    FILE* openPendingCopy();
    // Rewrites the file with a text the pending copy holds whole, then
    // empties the copy.
    void replaceFrom(FILE* pending, const char* begin, const char* end);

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
