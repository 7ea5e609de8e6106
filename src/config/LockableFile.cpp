#include "config/LockableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <memory>

#include "config/StdPathTable.h"
#include "config/TranslatorBlock.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tStatus.h"

namespace qxjsonconfig {

namespace {

// Read and write, no text translation, close-on-exec.
constexpr char kOpenMode[] = "r+be";
constexpr char kPendingSuffix[] = ".new";
constexpr int kCreateRetries = 5;
constexpr std::size_t kReadChunk = 128;
// Far above any configuration; a file that grows without end (a link to a
// device, a proc file) stops here instead of when memory runs out.
constexpr std::size_t kMaxContent = std::size_t{64} * 1024 * 1024;
constexpr int32_t kMutexSetupFailed = -52003;

struct StreamCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

void sleepBetweenAttempts() {
    timespec remaining{0, 10'000'000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// error 0: no system error to tell.
[[noreturn]] void failedToOpen(const char* path, int error) {
    auto raiser = TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kResourceNotFound);
    raiser.writeTopLevel(TranslatorBlock().comment("Failed to open file").stringUsage(kUsageTypeFilePath, path));
    if (error != 0) {
        raiser.errnoError(error);
    }
    raiser.raise();
}

[[noreturn]] void failedTo(const char* comment, int error) {
    TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
        .writeTopLevel(TranslatorBlock().comment(comment))
        .errnoError(error)
        .raise();
}

// A FIFO would block the first read for ever and a device may never end,
// so only regular files are used. NULL, with errno, when fopen fails.
FILE* openRegular(const char* path) {
    FILE* stream = std::fopen(path, kOpenMode);
    if (stream == nullptr) {
        return nullptr;
    }
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(stream);
        failedToOpen(path, 0);
    }
    return stream;
}

void readWhole(FILE* stream, std::string& content) {
    std::rewind(stream);
    content.clear();
    char chunk[kReadChunk];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, stream);
        if (count == 0) {
            break;
        }
        if (count > kMaxContent - content.size()) {
            failedTo("Failed to read file", EFBIG);
        }
        content.append(chunk, count);
        if (count < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(stream)) {
        failedTo("Failed to read file", errno);
    }
}

// Replaces the stream's whole content and makes it durable.
void writeWhole(FILE* stream, const char* begin, const char* end) {
    std::rewind(stream);
    off_t written = 0;
    for (const char* byte = begin; byte < end; ++byte) {
        if (std::fwrite(byte, 1, 1, stream) != 1) {
            failedTo("Failed to write file", errno);
        }
        ++written;
    }
    // A failed flush shows in the stream's error indicator below.
    std::fflush(stream);
    const int fd = fileno(stream);
    if (ftruncate(fd, written) != 0) {
        failedTo("Failed to truncate file", errno);
    }
    if (fsync(fd) != 0) {
        failedTo("Failed to fsync file", errno);
    }
    if (std::ferror(stream)) {
        failedTo("Failed to flush file", errno);
    }
}

}  // namespace

LockableFile::LockableFile(const char* path, bool create)
    : pendingPath(std::string(path) + kPendingSuffix), file(openFile(path, create)), fileLock(file) {
    pthread_mutexattr_t attributes;
    bool ready = pthread_mutexattr_init(&attributes) == 0;
    if (ready) {
        ready = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
        // Priority inheritance is a wish: a system without it still locks.
        (void)pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        ready = ready && pthread_mutex_init(&mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!ready) {
        std::fclose(file);
        // Thrown at the end of this block, as the platform layer reports it.
        qxerr::ThrowingKoreStatus status;
        QXKORE_SET_STATUS(&status, kMutexSetupFailed);
    }
    mutexReady = true;
}

LockableFile::~LockableFile() {
    if (mutexReady) {
        pthread_mutex_destroy(&mutex);
    }
    // Closing also drops an advisory lock still held.
    std::fclose(file);
}

FILE* LockableFile::openFile(const char* path, bool create) {
    FILE* stream = openRegular(path);
    if (stream != nullptr) {
        return stream;
    }
    if (create) {
        return createWithRetries(path, kCreateRetries);
    }
    failedToOpen(path, 0);
}

// Another process may create the same file at the same time: whoever made
// it, the next fopen opens it.
FILE* LockableFile::createWithRetries(const char* path, int retries) {
    int error = 0;
    for (;;) {
        createExclusive(path);
        FILE* stream = openRegular(path);
        if (stream != nullptr) {
            return stream;
        }
        error = errno;
        sleepBetweenAttempts();
        if (retries == 0) {
            break;
        }
        --retries;
    }
    failedToOpen(path, error);
}

// The file is shared by every user of the machine, so its permissions do
// not depend on the creating process's umask. The open's errno, or 0.
int LockableFile::createExclusive(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    fchmod(fd, 0666);
    fsync(fd);
    close(fd);
    return 0;
}

// NULL when this process may not create the copy in the folder.
FILE* LockableFile::openPendingCopy() {
    const char* path = pendingPath.c_str();
    if (FILE* stream = openRegular(path)) {
        return stream;
    }
    if (errno == ENOENT) {
        const int error = createExclusive(path);
        if (error == EACCES || error == EPERM) {
            return nullptr;
        }
    }
    return openFile(path, true);
}

void LockableFile::lock() {
    const int error = pthread_mutex_lock(&mutex);
    if (error != 0) {
        TAMSA_RAISE(qxkoreerr_osFault).add("func", "LockableFile::lock").errnoError(error).raise();
    }
    // An inner lock must not take the advisory lock again: the matching
    // inner unlock would then release it while the outer holder still
    // works on the file.
    if (lockDepth == 0) {
        try {
            fileLock.lockOrThrow();
        } catch (...) {
            pthread_mutex_unlock(&mutex);
            throw;
        }
    }
    ++lockDepth;
}

void LockableFile::unlock() {
    if (lockDepth == 1) {
        // Failures are ignored: closing the file releases the lock at last.
        fileLock.unlock();
    }
    if (lockDepth > 0) {
        --lockDepth;
    }
    pthread_mutex_unlock(&mutex);
}

void LockableFile::read(std::string& content) { readWhole(file, content); }

void LockableFile::write(const char* begin, const char* end) {
    FILE* stream = openPendingCopy();
    if (stream == nullptr) {
        // Users who may change the shared file but not its folder keep
        // saving as they always did, only without the copy's protection.
        writeWhole(file, begin, end);
        return;
    }
    const Stream pending(stream);
    // Emptied first: until it holds all of the new text the copy holds a
    // part of it, which never reads as whole.
    if (ftruncate(fileno(pending.get()), 0) != 0) {
        failedTo("Failed to truncate file", errno);
    }
    writeWhole(pending.get(), begin, end);
    replaceFrom(pending.get(), begin, end);
}

bool LockableFile::readPendingWrite(std::string& content) {
    FILE* stream = openRegular(pendingPath.c_str());
    if (stream == nullptr) {
        if (errno == ENOENT) {
            return false;
        }
        failedToOpen(pendingPath.c_str(), errno);
    }
    const Stream pending(stream);
    readWhole(pending.get(), content);
    return true;
}

void LockableFile::completePendingWrite(const std::string& content) {
    const Stream pending(openFile(pendingPath.c_str(), false));
    replaceFrom(pending.get(), content.data(), content.data() + content.size());
}

void LockableFile::replaceFrom(FILE* pending, const char* begin, const char* end) {
    writeWhole(file, begin, end);
    // A copy left whole holds what the file now holds: putting it back
    // later changes nothing, so a failure here is ignored.
    static_cast<void>(ftruncate(fileno(pending), 0) == 0);
}

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + "tamsa.config"; }

}  // namespace qxjsonconfig
