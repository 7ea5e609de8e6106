#include "config/LockableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config/StdPathTable.h"
#include "config/TranslatorBlock.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tStatus.h"

namespace qxjsonconfig {

namespace {

// Read and write, no text translation, close-on-exec.
constexpr char kOpenMode[] = "r+be";
constexpr int kCreateRetries = 5;
constexpr std::size_t kReadChunk = 128;
constexpr int32_t kMutexSetupFailed = -52003;

void sleepBetweenAttempts() {
    timespec remaining{0, 10'000'000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

LockableFile::LockableFile(const char* path, bool create) : file(openFile(path, create)), fileLock(file) {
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
    FILE* stream = std::fopen(path, kOpenMode);
    if (stream != nullptr) {
        return stream;
    }
    if (create) {
        return createWithRetries(path, kCreateRetries);
    }
    TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kResourceNotFound)
        .writeTopLevel(TranslatorBlock().comment("Failed to open file").stringUsage(kUsageTypeFilePath, path))
        .raise();
}

// Another process may create the same file at the same time: whoever made
// it, the next fopen opens it.
FILE* LockableFile::createWithRetries(const char* path, int retries) {
    int error = 0;
    for (;;) {
        createExclusive(path);
        FILE* stream = std::fopen(path, kOpenMode);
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
    TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kResourceNotFound)
        .writeTopLevel(TranslatorBlock().comment("Failed to open file").stringUsage(kUsageTypeFilePath, path))
        .errnoError(error)
        .raise();
}

// The file is shared by every user of the machine, so its permissions do
// not depend on the creating process's umask.
void LockableFile::createExclusive(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    fchmod(fd, 0666);
    fsync(fd);
    close(fd);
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

void LockableFile::read(std::string& content) {
    std::rewind(file);
    content.clear();
    char chunk[kReadChunk];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file);
        if (count == 0) {
            break;
        }
        content.append(chunk, count);
        if (count < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file)) {
        TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
            .writeTopLevel(TranslatorBlock().comment("Failed to read file"))
            .errnoError(errno)
            .raise();
    }
}

void LockableFile::write(const char* begin, const char* end) {
    std::rewind(file);
    off_t written = 0;
    for (const char* byte = begin; byte < end; ++byte) {
        if (std::fwrite(byte, 1, 1, file) != 1) {
            TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
                .writeTopLevel(TranslatorBlock().comment("Failed to write file"))
                .errnoError(errno)
                .raise();
        }
        ++written;
    }
    // A failed flush shows in the stream's error indicator below.
    std::fflush(file);
    const int fd = fileno(file);
    if (ftruncate(fd, written) != 0) {
        TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
            .writeTopLevel(TranslatorBlock().comment("Failed to truncate file"))
            .errnoError(errno)
            .raise();
    }
    if (fsync(fd) != 0) {
        TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
            .writeTopLevel(TranslatorBlock().comment("Failed to fsync file"))
            .errnoError(errno)
            .raise();
    }
    if (std::ferror(file)) {
        TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
            .writeTopLevel(TranslatorBlock().comment("Failed to flush file"))
            .errnoError(errno)
            .raise();
    }
}

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + "tamsa.config"; }

}  // namespace qxjsonconfig
