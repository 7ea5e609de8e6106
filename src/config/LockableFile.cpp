#include "config/LockableFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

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
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr int kCreateRetries = 5;
constexpr std::size_t kReadChunk = 128;
constexpr std::size_t kCopyReadBuffer = std::size_t{1} << 20;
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
int readAll(FILE* stream, std::string& content, std::size_t limit = kMaxContent) {
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && info.st_size > static_cast<off_t>(limit)) {
        return EFBIG;
    }
    std::rewind(stream);
    content.clear();
    content.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    char chunk[kReadChunk];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, stream);
        if (count == 0) {
            break;
        }
        if (count > limit - content.size()) {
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

struct Failure {
    const char* what;
    int error;
};

// The bytes from offset 0 on, through short writes and interruptions.
// False, with errno, when a call failed: what reached the file stays.
bool writeAllAt(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file exactly the text, durably. Nothing is cut off before the
// whole text is there, so a file is never left shorter than what reached
// it, nor longer with bytes that never did.
std::optional<Failure> replaceContent(int fd, std::string_view text) {
    if (!writeAllAt(fd, text)) {
        return Failure{"Failed to write file", errno};
    }
    int truncated = 0;
    while ((truncated = ftruncate(fd, static_cast<off_t>(text.size()))) != 0 && errno == EINTR) {
    }
    if (truncated != 0) {
        return Failure{"Failed to truncate file", errno};
    }
    if (fsync(fd) != 0) {
        return Failure{"Failed to fsync file", errno};
    }
    return std::nullopt;
}

// Rewrites the file from old to text in place. When that fails, old goes
// back in: it overwrites what is there, so a full disk lets it in, and
// whatever stops it half-way leaves each byte the old or the new one.
// restored tells whether old is back whole and durable.
std::optional<Failure> rewriteInPlace(int fd, std::string_view old, std::string_view text, bool& restored) {
    const std::optional<Failure> failure = replaceContent(fd, text);
    restored = failure && !replaceContent(fd, old);
    return failure;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The copy judged, opened for writing, never through a link; -1 where this
// process may not write it or another file has taken its name.
int openJudgedForWriting(const char* path, const struct stat& judged) {
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !sameFile(opened, judged))) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file's owner, group, mode and access ACL. An ACL that cannot be read
// is told as such: it may grant anything.
FileAccess readAccess(int fd, const struct stat& info) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, kAccessAcl, nullptr, 0);
        std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        const ssize_t read = size < 0 ? size : fgetxattr(fd, kAccessAcl, value.data(), value.size());
        if (read < 0 && errno == ERANGE) {
            continue;  // it grew in between
        }
        if (read < 0) {
            const bool none = errno == ENODATA || errno == ENOTSUP;
            return accessOf(info, none ? FileAccess::Acl::none : FileAccess::Acl::unreadable);
        }
        value.resize(static_cast<std::size_t>(read));
        std::vector<AclEntry> entries;
        const bool decoded = decodeAcl(value, entries);
        return accessOf(info, decoded ? FileAccess::Acl::entries : FileAccess::Acl::unreadable, std::move(entries));
    }
}

// No ACL entry stays that the folder's default ACL gave the new file.
bool removeAcl(int fd) { return fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP; }

// The user's groups, as the user database tells them: none for a user it
// does not know, who is then judged by owner and other bits alone.
std::vector<gid_t> groupsOf(uid_t user) {
    std::vector<char> buffer(1024);
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) {
        return {};
    }
    std::vector<gid_t> groups(16);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// Gives a new copy what the file grants: its owner, group and mode (and
// ACL) where the copy can be given the file's owner and group. Otherwise
// the copy has its writer for owner, who may read and write the file, and
// the file's group bits only with the file's group; beside a file with an
// ACL, which means the same only for the same owner and group, it lets no
// one else in.
void giveAccessOf(int fd, const FileAccess& file) {
    // The file's owner is given the copy only when that owner may write
    // the file: a later load finishes only copies whose owner may.
    const bool sameOwner = (file.mode & S_IWUSR) != 0 && fchown(fd, file.owner, file.group) == 0;
    const bool sameGroup = sameOwner || fchown(fd, static_cast<uid_t>(-1), file.group) == 0;
    if (file.acl != FileAccess::Acl::none) {
        if (sameOwner && file.acl == FileAccess::Acl::entries) {
            const std::string value = encodeAcl(file.entries);
            if (fsetxattr(fd, kAccessAcl, value.data(), value.size(), 0) == 0) {
                return;
            }
        }
        removeAcl(fd);
        static_cast<void>(fchmod(fd, 0600) == 0);
        return;
    }
    if (!removeAcl(fd)) {
        return;  // created 0600: what it inherited grants nothing
    }
    mode_t mode = file.mode & 0777;
    if (!sameOwner) {
        mode |= S_IRUSR | S_IWUSR;
        if (!sameGroup) {
            mode &= ~static_cast<mode_t>(0070);
        }
    }
    static_cast<void>(fchmod(fd, mode) == 0);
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
int LockableFile::createPendingCopy(const FileAccess& fileAccess) {
    const char* path = pendingPath.c_str();
    if (unlink(path) != 0 && errno != ENOENT) {
        return -1;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Users who may change the shared file but not its folder keep
        // saving as they always did, only without the copy's protection;
        // so does a save that finds the name taken again at once.
        if (errno == EACCES || errno == EPERM || errno == EEXIST) {
            return -1;
        }
        failedToOpen(path, errno);
    }
    giveAccessOf(fd, fileAccess);
    return fd;
}

// Closed before the file is touched, so that a failure to close is one of
// the copy's and leaves the file as it was.
bool LockableFile::makePendingCopy(const FileAccess& fileAccess, std::string_view old, std::string_view text,
                                   struct stat& made) {
    const int fd = createPendingCopy(fileAccess);
    if (fd < 0) {
        return false;
    }
    if (fstat(fd, &made) != 0) {
        const int error = errno;
        close(fd);
        unlink(pendingPath.c_str());
        failedToOpen(pendingPath.c_str(), error);
    }
    std::optional<Failure> failure;
    if (!writeAllAt(fd, encodePendingCopy(old, text))) {
        failure = Failure{"Failed to write file", errno};
    } else if (fsync(fd) != 0) {
        failure = Failure{"Failed to fsync file", errno};
    }
    if (failure) {
        // Cut short, it would only be ignored by the next load.
        retirePendingCopy(made, fd);
        close(fd);
        failedTo(failure->what, failure->error);
    }
    if (close(fd) != 0) {
        const int error = errno;
        retirePendingCopy(made);
        failedTo("Failed to flush file", error);
    }
    return true;
}

void LockableFile::retirePendingCopy(const struct stat& judged, int writable) {
    const char* path = pendingPath.c_str();
    struct stat there {};
    if (lstat(path, &there) != 0 || !sameFile(there, judged)) {
        return;  // gone, or no longer the copy judged
    }
    if (unlink(path) == 0 || !S_ISREG(judged.st_mode)) {
        return;
    }
    const int fd = writable >= 0 ? writable : openJudgedForWriting(path, judged);
    if (fd >= 0) {
        static_cast<void>(ftruncate(fd, 0) == 0);
    }
    if (fd >= 0 && fd != writable) {
        close(fd);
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
    const int fd = fileno(file);
    struct stat fileInfo {};
    if (fstat(fd, &fileInfo) != 0) {
        failedToOpen(pendingPath.c_str(), errno);
    }
    const std::string_view text(begin, static_cast<std::size_t>(end - begin));
    struct stat copyInfo {};
    const bool withCopy = makePendingCopy(readAccess(fd, fileInfo), old, text, copyInfo);
    bool restored = false;
    const std::optional<Failure> failure = rewriteInPlace(fd, old, text, restored);
    // A copy stays only where the file holds neither text whole: the next
    // load finishes the write from it.
    if (withCopy && (!failure || restored)) {
        retirePendingCopy(copyInfo);
    }
    if (failure) {
        failedTo(failure->what, failure->error);
    }
}

std::optional<std::string> LockableFile::finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts) {
    const char* path = pendingPath.c_str();
    // Read only, never through a link, without waiting for a FIFO's writer.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            ignoreCopy(pendingPath, errno);
        }
        return std::nullopt;
    }
    const Stream pending(fdopen(fd, "rb"));
    if (!pending) {
        ignoreCopy(pendingPath, errno);
        close(fd);
        return std::nullopt;
    }
    // A copy may hold two large texts: read in large blocks.
    static_cast<void>(setvbuf(pending.get(), nullptr, _IOFBF, kCopyReadBuffer) == 0);
    struct stat copyInfo {};
    struct stat fileInfo {};
    if (fstat(fd, &copyInfo) != 0 || fstat(fileno(file), &fileInfo) != 0) {
        ignoreCopy(pendingPath, errno);
        return std::nullopt;
    }
    if (!mayUseCopy(copyInfo)) {
        ignoreCopy(pendingPath, "no regular file of one link");
        retirePendingCopy(copyInfo);
        return std::nullopt;
    }
    std::string content;
    if (const int error = readAll(pending.get(), content, pendingCopyLimit(kMaxContent)); error != 0) {
        ignoreCopy(pendingPath, error);
        if (error == EFBIG) {
            retirePendingCopy(copyInfo);
        }
        return std::nullopt;
    }
    // What a write leaves when it is stopped before its first byte, and
    // what earlier versions left after every write: nothing to finish.
    if (content.empty()) {
        retirePendingCopy(copyInfo);
        return std::nullopt;
    }
    std::string current;
    if (readAll(file, current) != 0) {
        return std::nullopt;  // the load's own read fails with it
    }
    std::string_view old;
    std::string_view text;
    const char* refusal = nullptr;
    if (!decodePendingCopy(content, old, text)) {
        refusal = "cut short, or not written as a pending copy";
    } else if (current == text) {
        retirePendingCopy(copyInfo);
        return std::nullopt;
    } else if (!grantsNoMoreThan(readAccess(fd, copyInfo), readAccess(fileno(file), fileInfo),
                                 copyInfo.st_uid == 0 ? std::vector<gid_t>() : groupsOf(copyInfo.st_uid))) {
        refusal = "its owner or mode lets someone write it who may not write the file";
    } else if (!isCutShortRewrite(current, old, text)) {
        refusal = "the file no longer holds what the write began with";
    } else if (!accepts(std::string(text))) {
        refusal = "its text is no configuration";
    }
    if (refusal != nullptr) {
        ignoreCopy(pendingPath, refusal);
        retirePendingCopy(copyInfo);
        return std::nullopt;
    }
    // A copy left whole beside the finished file would be put back again
    // by a later load, over whatever the file then holds: only a process
    // that can empty it, should its name stay, puts it back.
    const int writable = openJudgedForWriting(path, copyInfo);
    const char* unfinished = nullptr;
    char reason[256];
    char errorText[128];
    if (writable < 0) {
        unfinished = "this process may not empty it";
    } else {
        bool restored = false;
        if (const std::optional<Failure> failure = rewriteInPlace(fileno(file), current, text, restored)) {
            std::snprintf(reason, sizeof reason, "%s: %s", failure->what,
                          strerror_r(failure->error, errorText, sizeof errorText));
            unfinished = reason;
        } else {
            retirePendingCopy(copyInfo, writable);
        }
    }
    if (writable >= 0) {
        close(writable);
    }
    if (unfinished != nullptr) {
        QXSDBG_PRINT(0x1000, "loading the pending copy %s without putting it back: %s", path, unfinished);
        return std::string(text);
    }
    return std::nullopt;
}

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + "tamsa.config"; }

}  // namespace qxjsonconfig
