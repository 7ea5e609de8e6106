#pragma once

// The one way the device configuration touches its files: opened for
// reading and writing (created with 0666 when asked), read and replaced
// whole, and serialised between threads (a recursive mutex per object) and
// processes (an advisory whole-file lock, taken by the outermost lock and
// dropped by the outermost unlock). read and write assume the caller holds
// the lock.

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

private:
    static FILE* openFile(const char* path, bool create);
    static FILE* createWithRetries(const char* path, int retries);
    static void createExclusive(const char* path);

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
