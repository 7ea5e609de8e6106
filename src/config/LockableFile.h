#pragma once

// The one way the device configuration touches its files: opened for
// reading and writing (created with 0666 when asked), read and replaced
// whole, and serialised between threads (a recursive mutex per object) and
// processes (an advisory whole-file lock, taken by the outermost lock and
// dropped by the outermost unlock). read and write assume the caller holds
// the lock.

#include <string>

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
    // Members are the implementation's.
};

// The configuration folder ("sharedstatedir" + "/tamsa") and file.
std::string getConfigDirectory();
std::string getConfigFilePath();

}  // namespace qxjsonconfig
