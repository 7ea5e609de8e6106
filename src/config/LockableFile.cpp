#include "config/LockableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "config/PendingCopy.h"
#include "config/StdPathTable.h"
#include "config/TranslatorBlock.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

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

// The whole content, or the errno that stopped the read. A file that tells
// its size is refused by it before any byte is read.
int readAll(FILE* stream, std::string& content) {
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && info.st_size > static_cast<off_t>(kMaxContent)) {
        return EFBIG;
    }
    std::rewind(stream);
    content.clear();
    char chunk[kReadChunk];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, stream);
        if (count == 0) {
            break;
        }
        if (count > kMaxContent - content.size()) {
            return EFBIG;
        }
        content.append(chunk, count);
        if (count < sizeof chunk) {
            break;
        }
    }
    return std::ferror(stream) ? errno : 0;
}

void readWhole(FILE* stream, std::string& content) {
    const int error = readAll(stream, content);
    if (error != 0) {
        failedTo("Failed to read file", error);
    }
}

void ignoreCopy(const std::string& path, const char* why) {
    QXSDBG_PRINT(0x1000, "ignoring the pending copy %s: %s", path.c_str(), why);
}

void ignoreCopy(const std::string& path, int error) {
    char buffer[256];
    ignoreCopy(path, strerror_r(error, buffer, sizeof buffer));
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

// Whatever is at the copy's path goes first, and only that name: a link
// is never followed and another file's inode never shared. The copy lets
// no one more than the file does read or write it.
FILE* LockableFile::createPendingCopy(const struct stat& fileInfo) {
    const char* path = pendingPath.c_str();
    if (unlink(path) != 0 && errno != ENOENT) {
        return nullptr;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Users who may change the shared file but not its folder keep
        // saving as they always did, only without the copy's protection;
        // so does a save that finds the name taken again at once.
        if (errno == EACCES || errno == EPERM || errno == EEXIST) {
            return nullptr;
        }
        failedToOpen(path, errno);
    }
    // A member of the file's group gives the copy that group, which tells
    // a later load that its owner may write the file as one of the group;
    // the group of anyone else gets nothing.
    mode_t mode = fileInfo.st_mode & 0777;
    if (fchown(fd, static_cast<uid_t>(-1), fileInfo.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(0070);
    }
    static_cast<void>(fchmod(fd, mode) == 0);
    FILE* stream = fdopen(fd, "r+b");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        unlink(path);
        failedToOpen(path, error);
    }
    return stream;
}

// An empty copy, when the name cannot go, holds nothing to put back.
void LockableFile::removePendingCopy(FILE* pending) {
    if (unlink(pendingPath.c_str()) != 0 && pending != nullptr) {
        static_cast<void>(ftruncate(fileno(pending), 0) == 0);
    }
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
    std::string old;
    readWhole(file, old);
    struct stat fileInfo {};
    if (fstat(fileno(file), &fileInfo) != 0) {
        failedToOpen(pendingPath.c_str(), errno);
    }
    FILE* stream = createPendingCopy(fileInfo);
    if (stream == nullptr) {
        writeWhole(file, begin, end);
        return;
    }
    const Stream pending(stream);
    const std::string copy = encodePendingCopy(old, std::string_view(begin, static_cast<std::size_t>(end - begin)));
    try {
        writeWhole(pending.get(), copy.data(), copy.data() + copy.size());
    } catch (...) {
        // Cut short, it would only be ignored by the next load.
        removePendingCopy(nullptr);
        throw;
    }
    writeWhole(file, begin, end);
    removePendingCopy(pending.get());
}

void LockableFile::finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts) {
    // Read only, never through a link, without waiting for a FIFO's writer.
    const int fd = open(pendingPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            ignoreCopy(pendingPath, errno);
        }
        return;
    }
    const Stream pending(fdopen(fd, "rb"));
    if (!pending) {
        ignoreCopy(pendingPath, errno);
        close(fd);
        return;
    }
    struct stat copyInfo {};
    struct stat fileInfo {};
    if (fstat(fd, &copyInfo) != 0 || fstat(fileno(file), &fileInfo) != 0) {
        ignoreCopy(pendingPath, errno);
        return;
    }
    if (!mayUseCopy(fileInfo, copyInfo, geteuid())) {
        ignoreCopy(pendingPath, "no regular file of one link owned by the file's owner or by this user");
        return;
    }
    std::string content;
    if (const int error = readAll(pending.get(), content); error != 0) {
        ignoreCopy(pendingPath, error);
        return;
    }
    // What a write leaves when it is stopped before its first byte, and
    // what earlier versions left after every write: nothing to finish.
    if (content.empty()) {
        removePendingCopy(nullptr);
        return;
    }
    std::string current;
    if (readAll(file, current) != 0) {
        return;  // the load's own read fails with it
    }
    std::string old;
    std::string text;
    const char* refusal = nullptr;
    if (!decodePendingCopy(content, old, text)) {
        refusal = "cut short, or not written as a pending copy";
    } else if (current == text) {
        removePendingCopy(nullptr);
        return;
    } else if (!grantsNoMoreThan(copyInfo, fileInfo)) {
        refusal = "its owner or mode lets someone write it who may not write the file";
    } else if (!isCutShortRewrite(current, old, text)) {
        refusal = "the file no longer holds what the write began with";
    } else if (!accepts(text)) {
        refusal = "its text is no configuration";
    }
    if (refusal != nullptr) {
        ignoreCopy(pendingPath, refusal);
        removePendingCopy(nullptr);
        return;
    }
    writeWhole(file, text.data(), text.data() + text.size());
    removePendingCopy(nullptr);
}

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + "tamsa.config"; }

}  // namespace qxjsonconfig
