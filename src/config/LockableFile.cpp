#include "config/LockableFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "config/AsideFile.h"
#include "config/FolderFile.h"
#include "config/PendingCopy.h"
#include "config/StdPathTable.h"
#include "config/ToldOnce.h"
#include "config/TranslatorBlock.h"
#include "support/FilesKeptFromChildren.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/ThrowingStatus.h"
#include "support/oskit/Sleep.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

using qxdynlib::FilesKeptFromChildren;

struct Failure {
    const char* what;
    int error;
};

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr int kCreateRetries = 5;
// Far above any configuration; a file that grows without end (a proc file)
// stops here instead of when memory runs out.
constexpr std::size_t kMaxContent = LockableFile::kMostLoaded;
constexpr int32_t kMutexSetupFailed = -52003;
// Between tries: short at first, so that a file let go soon is had soon,
// and longer while it stays held.
constexpr uint32_t kFirstPauseMs = 1;
constexpr uint32_t kLongestPauseMs = 16;
constexpr char kNoFittingCopy[] = "not one regular file with the file's owner, group, mode and ACL";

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

std::string named(pid_t process) { return process > 0 ? "process " + std::to_string(process) : "another process"; }

std::string named(const FolderFile::Holder& holder) { return named(holder.process()); }

// The wait failed: the open fails as a lock that failed.
[[noreturn]] void gaveUp(const char* path) {
    TAMSA_RAISE_AS(nullptr, qxkoreerr_osFault)
        .writeTopLevel(TranslatorBlock().comment("Failed to lock file").stringUsage(kUsageTypeFilePath, path))
        .errnoError(EWOULDBLOCK)
        .raise();
}

// The user a process runs as, where it is known: /proc tells every user's.
std::optional<uid_t> userOf(pid_t process) {
    if (process <= 0) {
        return std::nullopt;
    }
    FILE* status = std::fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "re");
    if (status == nullptr) {
        return std::nullopt;
    }
    std::optional<uid_t> user;
    char line[256];
    unsigned real = 0;
    unsigned effective = 0;
    while (!user && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            user = effective;
        }
    }
    std::fclose(status);
    return user;
}

// A holder and the user it runs as.
struct SeenHolder {
    FolderFile::Holder holder;
    std::optional<uid_t> user;
};

// Whether two looks saw one holder. A process of another's is one holder
// through whichever of its descriptors it holds the file: one that hands
// it between them keeps it all the same; so are the processes of one user
// who is neither root nor this process's, which may hand it between them
// too. A descriptor of this process's is a holder of its own, as each of
// its threads' passes is, so that threads that take the file in turn, each
// through its own, are waited for in turn; so are root's processes and this
// user's, each a pass of its own.
bool sameHolder(const SeenHolder& a, const SeenHolder& b) {
    if (a.holder.taker == b.holder.taker) {
        return a.holder.taker != getpid() || a.holder.fd == b.holder.fd;
    }
    return a.user && a.user == b.user && *a.user != 0 && *a.user != geteuid();
}

// A wait for what other processes hold on the file, its lock or a lease:
// patient with each holder in turn. It is over only where one holder has
// held the file for the whole patience, never because many holders, each
// in its turn, held it longer in all, unless they kept the open waiting for
// a minute from its first try. The waits of one open tell one debug line,
// once the open has waited a second, naming the file and the holder, and
// the process whose mark a reader leaves the lock to.
class HeldWait {
public:
    // `lock`: the file's lock, whose marks the wait reads; none for a
    // lease. `reader`: a wait for the shared lock that leaves it to
    // writers who wait.
    HeldWait(const char* path, const struct stat& file, const char* kind, const char* what, uint32_t firstPauseMs,
             OpenWait& open, qxfsw::FileLockImpl* lock = nullptr, bool reader = false)
        : path_(path), file_(file), kind_(kind), what_(what), pauseMs_(firstPauseMs), open_(open), lock_(lock),
          reader_(reader), nextLook_(std::max(begun_, open.start + kLookEvery)) {}

    std::chrono::steady_clock::duration waited() const { return std::chrono::steady_clock::now() - begun_; }

    // After a try that found the file held: sleeps until the next try.
    // False, without sleeping, where one holder has held the file for the
    // patience, or the holders for the longest wait: the wait is over.
    bool pause() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextLook_ && !look(now)) {
            return false;
        }
        qx::oskit::sleepMilliseconds(pauseMs_);
        pauseMs_ = std::min(2 * pauseMs_, kLongestPauseMs);
        return true;
    }

    // Where the wait is over: a debug line names the file and the holder,
    // where it holds the file through a descriptor of its own, and the open
    // fails as a lock that failed.
    [[noreturn]] void giveUp() const {
        if (!handedOn_) {
            QXSDBG_PRINT(0x1000, "giving up on %s after %lld s: %s holds %s%s", path_.c_str(),
                         static_cast<long long>(kHoldPatience.count()), named(seen_.holder).c_str(), what_,
                         ofOneUser().c_str());
        } else if (heldByPasses()) {
            QXSDBG_PRINT(0x1000,
                         "giving up on %s after %lld s: the passes of opens of this library kept handing %s on, %s "
                         "holding it last, as when many programs open devices at once; open again, or start fewer "
                         "programs at once",
                         path_.c_str(), static_cast<long long>(kLongestWait.count()), what_,
                         named(seen_.holder).c_str());
        } else {
            QXSDBG_PRINT(0x1000, "giving up on %s after %lld s: its holders kept handing %s on, %s holding it last",
                         path_.c_str(), static_cast<long long>(kLongestWait.count()), what_,
                         named(seen_.holder).c_str());
        }
        gaveUp(path_.c_str());
    }

    // Where the wait of a save is over: the open goes on without it, and
    // one debug line says so.
    void leaveTheSave() const {
        const std::string why = handedOn_ ? "its holders kept handing " + std::string(what_) + " on for " +
                                                std::to_string(kLongestWait.count()) + " s, " +
                                                named(seen_.holder) + " holding it last"
                                          : named(seen_.holder) + " has held " + what_ + " for " +
                                                std::to_string(kHoldPatience.count()) + " s" + ofOneUser();
        QXSDBG_PRINT(0x1000,
                     "not saving %s now: %s; this open serves the aliases the file holds, and devices new to it are "
                     "found once a later open saves them",
                     path_.c_str(), why.c_str());
    }

private:
    // Whether the holders seen were passes of this library's. A pass is
    // seen unmarked for a moment, as it takes the lock and lets go.
    bool heldByPasses() const { return passesSeen_ > 0 && othersSeen_ * 2 < passesSeen_; }

    // Where the patience went to processes of one user in turn.
    std::string ofOneUser() const {
        return handedByUser_ ? ", it and other processes of user " + std::to_string(*seen_.user) + " in turn"
                             : std::string();
    }

    // False where the wait is over.
    bool look(std::chrono::steady_clock::time_point now) {
        SeenHolder seen{FolderFile::holderNow(file_, kind_, seen_.holder), std::nullopt};
        if (!looked_ || seen.holder.taker != seen_.holder.taker) {
            seen.user = userOf(seen.holder.taker);
        } else {
            seen.user = seen_.user;
        }
        // The first holder seen is counted from this wait's start.
        if (looked_ && !sameHolder(seen, seen_)) {
            since_ = now;
            handedByUser_ = false;
        } else if (looked_ && seen.holder.taker != seen_.holder.taker) {
            handedByUser_ = true;
        }
        seen_ = seen;
        looked_ = true;
        // A holder that let go in between tells nothing.
        if (lock_ != nullptr && seen_.holder.taker > 0) {
            if (lock_->markedHolderHolds()) {
                ++passesSeen_;
            } else if (lock_->heldByAnyone()) {
                ++othersSeen_;
            }
        }
        if (now - since_ >= kHoldPatience) {
            return false;
        }
        if (now - open_.start >= kLongestWait) {
            handedOn_ = true;
            return false;
        }
        nextLook_ = std::min({now + kLookEvery, since_ + kHoldPatience, open_.start + kLongestWait});
        if (!open_.told) {
            open_.told = true;
            tellWaiting();
        }
        return true;
    }

    // A reader that leaves the lock to a writer says whose mark it is.
    void tellWaiting() const {
        if (!reader_ || lock_ == nullptr || !lock_->writerWaits()) {
            QXSDBG_PRINT(0x1000, "waiting for %s: %s holds %s", path_.c_str(), named(seen_.holder).c_str(), what_);
            return;
        }
        const std::string writer = named(lock_->writerMarkedBy());
        if (seen_.holder.taker == 0) {
            QXSDBG_PRINT(0x1000, "waiting for %s: %s waits to save it", path_.c_str(), writer.c_str());
        } else {
            QXSDBG_PRINT(0x1000, "waiting for %s: %s holds %s, and %s waits to save it", path_.c_str(),
                         named(seen_.holder).c_str(), what_, writer.c_str());
        }
    }

    std::string path_;
    struct stat file_;
    const char* kind_;
    const char* what_;
    uint32_t pauseMs_;
    OpenWait& open_;
    qxfsw::FileLockImpl* lock_;
    bool reader_;
    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point since_ = begun_;
    std::chrono::steady_clock::time_point nextLook_;
    SeenHolder seen_;
    bool looked_ = false;
    // Over because the holders kept handing the file on for the longest
    // wait, and not because one held it for the patience.
    bool handedOn_ = false;
    // The looks that saw a holder that marked itself as a pass of this
    // library's, and those that saw one that did not.
    unsigned passesSeen_ = 0;
    unsigned othersSeen_ = 0;
    // The holder counted since `since_` went from process to process of
    // one user.
    bool handedByUser_ = false;
};

void tellServedAsItIs(const char* path) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        QXSDBG_PRINT(0x1000, "serving %s as it is: this process may read it but not write it, so nothing is saved, "
                             "and devices it does not hold are left out until a process that may write it saves them",
                     path);
    }
}

// Told once a process for what is at the path: a process that polls for
// a device meets it at every open.
void notOpening(const char* path, const std::string& why) {
    if (firstTelling(std::string("not opening ") + path, fileState(path) + " " + why)) {
        QXSDBG_PRINT(0x1000, "not opening %s: %s", path, why.c_str());
    }
}

// Opened through the folder's door: only a regular file, through no link
// of another user's, and for reading alone where this process may only
// read it. An open that a lease holds is tried again, for as long as the
// wait lasts: the lease's holder is told to let go at the first try.
// NULL, with errno, where nothing is there to open.
FILE* openRegular(const char* path, bool& readOnly, OpenWait& openWait) {
    std::optional<HeldWait> wait;
    for (;;) {
        FolderFile file(path, FolderFile::Access::readWriteOrReadOnly);
        if (file.notRegular()) {
            notOpening(path, file.whyNotOpen());
        }
        if (file.linkRefused() || file.notRegular()) {
            failedToOpen(path, 0);
        }
        if (file.isOpen()) {
            readOnly = file.readOnly();
            FILE* stream = fdopen(file.fd(), readOnly ? "rb" : "r+b");
            if (stream == nullptr) {
                return nullptr;
            }
            file.release();
            if (readOnly) {
                tellServedAsItIs(path);
            }
            return stream;
        }
        if (file.error() != EWOULDBLOCK) {
            errno = file.error();
            return nullptr;
        }
        if (!wait) {
            struct stat info {};
            static_cast<void>(stat(path, &info));
            wait.emplace(path, info, "LEASE", "a lease on it", kFirstPauseMs, openWait);
        }
        if (!wait->pause()) {
            wait->giveUp();
        }
    }
}

void readWhole(FILE* stream, std::string& content) {
    const int error = FolderFile::readWhole(fileno(stream), content, kMaxContent);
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

// Owner, group, mode and access ACL, read from the open file itself.
FileAccess readAccess(int fd) {
    FileAccess access;
    if (fstat(fd, &access.info) != 0) {
        return access;
    }
    for (;;) {
        const ssize_t size = fgetxattr(fd, kAccessAcl, nullptr, 0);
        access.acl.assign(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        const ssize_t read = size <= 0 ? size : fgetxattr(fd, kAccessAcl, access.acl.data(), access.acl.size());
        if (read < 0 && errno == ERANGE) {
            continue;  // it grew in between
        }
        if (read < 0) {
            access.acl.clear();
            access.known = errno == ENODATA || errno == ENOTSUP;
            return access;
        }
        access.acl.resize(static_cast<std::size_t>(read));
        access.known = true;
        return access;
    }
}

// Gives a new copy the file's owner, group, mode bits and ACL, as far as
// this process may; whether it got enough is judged afterwards.
// The mode comes last: before it, what the folder's default ACL gave the
// copy lets no one but its owner in.
void giveAccessOf(int fd, const FileAccess& file) {
    static_cast<void>(fchown(fd, file.info.st_uid, file.info.st_gid) == 0);
    if (file.acl.empty()) {
        static_cast<void>(fremovexattr(fd, kAccessAcl) == 0);
    } else {
        static_cast<void>(fsetxattr(fd, kAccessAcl, file.acl.data(), file.acl.size(), 0) == 0);
    }
    static_cast<void>(fchmod(fd, file.info.st_mode & 0777) == 0);
}

// A copy emptied holds nothing to put back; where it cannot be emptied,
// its first bytes are zeroed so that it never decodes. Either is on the
// disk before the caller goes on: after a power cut, a save that ended
// must not come back over a later change of the file.
void emptyCopy(int fd) {
    int truncated = 0;
    while ((truncated = ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
    if (truncated != 0) {
        static_cast<void>(writeAllAt(fd, std::string(pendingCopyMarkSize(), '\0')));
    }
    static_cast<void>(fsync(fd) == 0);
}

// Whoever may make a copy: root, the file's owner, or anyone beside a file
// every user may write. Any other process's copy would be one the next
// load does not use.
bool mayMakeCopy(const FileAccess& file) {
    const uid_t user = geteuid();
    return user == 0 || user == file.info.st_uid || isForEveryone(file);
}

// A new, empty copy in place of what holds its name, with the file's
// owner, group, mode bits and ACL, durable with its name; -1, with the
// failure, where this process cannot make one so. A copy that failed goes
// by its aside name, never by the copy's.
int makeCopy(const std::string& pendingPath, const FileAccess& file, Failure& failure) {
    AsideFile copy(pendingPath);
    if (copy.fd() < 0) {
        failure = Failure{"Failed to create the pending copy", errno};
        return -1;
    }
    giveAccessOf(copy.fd(), file);
    if (!mayUseCopy(readAccess(copy.fd()), file)) {
        failure = Failure{"Failed to give the pending copy the file's owner, group, mode and ACL", EPERM};
        return -1;
    }
    if (fsync(copy.fd()) != 0) {
        failure = Failure{"Failed to fsync the pending copy", errno};
        return -1;
    }
    if (const int error = copy.putInPlace(); error != 0) {
        failure = Failure{"Failed to put the pending copy in place", error};
        return -1;
    }
    if (!AsideFile::syncFolderOf(pendingPath)) {
        // In place and fitting, but its name may not last: no save uses it.
        failure = Failure{"Failed to fsync the folder", errno};
        return -1;
    }
    return copy.release();
}

void notMade(const std::string& pendingPath, const Failure& failure) {
    char buffer[256];
    QXSDBG_PRINT(0x1000, "not making the pending copy %s: %s: %s", pendingPath.c_str(), failure.what,
                 strerror_r(failure.error, buffer, sizeof buffer));
}

// The advisory lock on a new file, which no other process is meant to
// hold: taken at once or not at all.
bool lockAtOnce(int fd) {
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

}  // namespace

LockableFile::LockableFile(const char* path, bool create)
    : pendingPath(std::string(path) + kPendingSuffix), file(openFile(path, create, readOnly_, openWait_)),
      fileLock(file) {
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
        FilesKeptFromChildren::closing(fileno(file));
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
    // Drops an advisory lock still held, which no forked child shares.
    FilesKeptFromChildren::closing(fileno(file));
    std::fclose(file);
}

FILE* LockableFile::openFile(const char* path, bool create, bool& readOnly, OpenWait& wait) {
    FILE* stream = openRegular(path, readOnly, wait);
    if (stream != nullptr) {
        return stream;
    }
    if (create) {
        return createWithRetries(path, kCreateRetries, readOnly, wait);
    }
    failedToOpen(path, 0);
}

// Another process may create the same file at the same time: whoever made
// it, the next open finds it.
FILE* LockableFile::createWithRetries(const char* path, int retries, bool& readOnly, OpenWait& wait) {
    int error = 0;
    for (;;) {
        createExclusive(path);
        FILE* stream = openRegular(path, readOnly, wait);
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
    char text[256];
    notOpening(path, strerror_r(error, text, sizeof text));
    failedToOpen(path, error);
}

// The file is shared by every user of the machine, so its permissions do
// not depend on the creating process's umask; it is made aside and put at
// the path only once it has them, so that no kill leaves there a file that
// others cannot open. Where another process was first, its file is used.
// The copy comes with it, so that whoever may write the file saves from
// the first open on; it is made under the file's lock, taken before the
// file has its name, which keeps it from the copy of a save that another
// process begins on the new file. Where the file system can give no name
// without replacing what holds it, the file is made at its name, locked
// and given its mode there. 0, or the errno of the step that failed.
int LockableFile::createExclusive(const char* path) {
    bool locked = false;
    int fd = -1;
    {
        AsideFile made(path);
        if (made.fd() < 0) {
            return errno;
        }
        locked = lockAtOnce(made.fd());
        fchmod(made.fd(), kMadeMode);
        fsync(made.fd());
        const int placed = made.placeAtFreeName();
        if (placed != 0 && placed != ENOTSUP) {
            return placed;
        }
        fd = placed == 0 ? made.release() : -1;
    }
    if (fd < 0) {
        fd = FolderFile::create(path, kMadeMode);
        if (fd < 0) {
            return errno;
        }
        locked = lockAtOnce(fd);
        fchmod(fd, kMadeMode);
        fsync(fd);
    }
    const std::string pendingPath = std::string(path) + kPendingSuffix;
    Failure failure{};
    const int copy = locked ? makeCopy(pendingPath, readAccess(fd), failure) : -1;
    if (copy >= 0) {
        FilesKeptFromChildren::close(copy);
    } else {
        if (locked) {
            notMade(pendingPath, failure);
        }
        // The file's name, which the copy's sync makes durable otherwise.
        AsideFile::syncFolderOf(path);
    }
    // Closing drops the lock.
    FilesKeptFromChildren::close(fd);
    return 0;
}

// The copy beside the file where it may be used; otherwise a new one where
// this process may make it so.
int LockableFile::copyForSave(const FileAccess& fileAccess, Failure& failure) {
    FolderFile copy(pendingPath, FolderFile::Access::readWrite, FolderFile::Links::none);
    if (copy.isOpen() && mayUseCopy(readAccess(copy.fd()), fileAccess)) {
        return copy.release();
    }
    static constexpr char kOutOfStep[] =
        "The pending copy is out of step with the file's access, or missing; the next open by root or the file's "
        "owner brings it back";
    if (!mayMakeCopy(fileAccess)) {
        failure = Failure{kOutOfStep, EPERM};
        return -1;
    }
    if (deferWrite()) {
        failure = Failure{"The pending copy is made under the exclusive lock", EWOULDBLOCK};
        return -1;
    }
    const int made = makeCopy(pendingPath, fileAccess, failure);
    // A user who is neither root nor the file's owner makes a copy only
    // where the folder lets it, and takes none of theirs away: where that is
    // refused, only their next open brings the copy back.
    const uid_t user = geteuid();
    if (made < 0 && user != 0 && user != fileAccess.info.st_uid &&
        (failure.error == EPERM || failure.error == EACCES)) {
        failure.what = kOutOfStep;
    }
    return made;
}

void LockableFile::keepCopyInStep() {
    if (readOnly_) {
        return;
    }
    const FileAccess fileAccess = readAccess(fileno(file));
    const uid_t user = geteuid();
    if (user != 0 && user != fileAccess.info.st_uid) {
        return;
    }
    Failure failure{};
    const int copy = copyForSave(fileAccess, failure);
    if (copy >= 0) {
        FilesKeptFromChildren::close(copy);
    } else if (!heldShared_) {
        notMade(pendingPath, failure);
    }
}

std::string LockableFile::path() const { return pendingPath.substr(0, pendingPath.size() - (sizeof kPendingSuffix - 1)); }

void LockableFile::notSaved(const Failure& failure) const {
    char buffer[256];
    QXSDBG_PRINT(0x1000, "not saving %s: %s: %s", path().c_str(), failure.what,
                 strerror_r(failure.error, buffer, sizeof buffer));
}

// Told once a process for each writer whose mark stands while no one
// holds the lock, as a stopped writer's does.
void LockableFile::readBesideAMark(pid_t writer) const {
    const std::string file = path();
    if (firstTelling("mark on " + file, fileState(file.c_str()) + " " + std::to_string(writer))) {
        QXSDBG_PRINT(0x1000,
                     "reading %s beside the mark of %s, which waits to save it but has not taken its lock, which no "
                     "one held, for %lld ms",
                     file.c_str(), named(writer).c_str(), static_cast<long long>(kMarkGrace.count()));
    }
}

void LockableFile::lock() { lockAs(Hold::alone); }

void LockableFile::lockShared() { lockAs(Hold::shared); }

void LockableFile::lockSharedAgain() { lockAs(Hold::sharedAgain); }

bool LockableFile::lockToSave() { return lockAs(Hold::toSave); }

bool LockableFile::lockAs(Hold hold) {
    const int error = pthread_mutex_lock(&mutex);
    if (error != 0) {
        TAMSA_RAISE(qxkoreerr_osFault).add("func", "LockableFile::lock").errnoError(error).raise();
    }
    // An inner lock must not take the advisory lock again: the matching
    // inner unlock would then release it while the outer holder still
    // works on the file. It keeps the outermost lock's kind.
    if (lockDepth == 0) {
        bool had = false;
        try {
            had = lockFile(hold);
        } catch (...) {
            pthread_mutex_unlock(&mutex);
            throw;
        }
        if (!had) {
            pthread_mutex_unlock(&mutex);
            return false;
        }
        fileLock.markHolding(true);
        heldShared_ = hold == Hold::shared || hold == Hold::sharedAgain;
        writeDeferred_ = false;
    }
    ++lockDepth;
    return true;
}

// A wait that has lasted kLongWait is marked while it goes on, so that
// those who come take the lock only after a pause in which it tries first:
// one who lets go and would take it again at once, as a pass after a pass
// does, leaves it to the waiter. Shorter waits take their chance beside
// those who come. A reader takes the shared lock only while no writer
// marks its wait, at each of its tries: readers who come one after
// another, each beside the last, would otherwise keep the file from the
// writer for good. It leaves the lock to a mark only while anyone holds
// the lock the writer waits for, and for a short grace once no one does,
// and no longer than its patience: a mark that no writer follows keeps no
// reader out.
bool LockableFile::lockFile(Hold hold) {
    const bool shared = hold == Hold::shared || hold == Hold::sharedAgain;
    // One of the writers who wait, merging again, leaves the lock to none.
    const bool yields = hold == Hold::shared;
    if (waitOver_) {
        openWait_ = OpenWait{};
        waitOver_ = false;
    }
    const auto had = [&] {
        // A failure of the lock itself leaves at the end of this block.
        qxerr::ThrowingStatus status;
        return shared ? fileLock.tryLockShared(&status) : fileLock.tryLock(&status);
    };
    // Since when a writer's mark stands with the lock held by no one.
    bool free = false;
    std::chrono::steady_clock::time_point freeSince{};
    const auto leftToAWriter = [&] {
        if (!yields || !fileLock.writerWaits()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (fileLock.heldByAnyone()) {
            free = false;
            return true;
        }
        if (!free) {
            free = true;
            freeSince = now;
        }
        if (now - freeSince < kMarkGrace) {
            return true;
        }
        readBesideAMark(fileLock.writerMarkedBy());
        return false;
    };
    const bool othersWaitLong = shared ? yields && fileLock.writerWaits() : fileLock.othersWait();
    if (!othersWaitLong && had()) {
        return true;
    }
    struct Mark {
        Mark(qxfsw::FileLockImpl& lock, bool writer) : lock_(lock) { lock_.markWaiting(true, writer); }
        ~Mark() { lock_.markWaiting(false); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        qxfsw::FileLockImpl& lock_;
    };
    std::optional<Mark> mark;
    struct stat info {};
    static_cast<void>(fstat(fileno(file), &info));
    HeldWait wait(path().c_str(), info, "FLOCK", "its lock", othersWaitLong ? kLongestPauseMs : kFirstPauseMs,
                  openWait_, &fileLock, yields);
    try {
        for (;;) {
            if (!mark && wait.waited() >= kLongWait) {
                mark.emplace(fileLock, !shared);
            }
            if (!wait.pause()) {
                // A reader kept only by a writer's mark takes the lock.
                if (had()) {
                    return true;
                }
                waitOver_ = true;
                if (hold == Hold::toSave) {
                    wait.leaveTheSave();
                    return false;
                }
                wait.giveUp();
            }
            if (!leftToAWriter() && had()) {
                return true;
            }
        }
    } catch (...) {
        // The open failed with it.
        waitOver_ = true;
        throw;
    }
}

void LockableFile::unlock() {
    if (lockDepth == 1) {
        fileLock.markHolding(false);
        // Failures are ignored: closing the file releases the lock at last.
        fileLock.unlock();
        // The next lock's waits are a wait of their own.
        waitOver_ = waitOver_ || !heldShared_;
    }
    if (lockDepth > 0) {
        --lockDepth;
    }
    pthread_mutex_unlock(&mutex);
}

bool LockableFile::deferWrite() {
    if (readOnly_ || !heldShared_) {
        return false;
    }
    writeDeferred_ = true;
    return true;
}

bool LockableFile::read(std::string& content) {
    const int error = FolderFile::readWhole(fileno(file), content, kMaxContent);
    if (error != 0 && error != EFBIG) {
        failedTo("Failed to read file", error);
    }
    return error == 0;
}

void LockableFile::refuseWritesWhen(std::function<bool()> refused) { writesRefused = std::move(refused); }

bool LockableFile::write(const char* begin, const char* end) {
    // Told once, at the open.
    if (readOnly_ || deferWrite()) {
        return false;
    }
    if (writesRefused && writesRefused()) {
        notSaved(Failure{"What it would hold was made without a platform library the process may no longer call",
                         ECANCELED});
        return false;
    }
    std::string old;
    readWhole(file, old);
    const std::string_view text(begin, static_cast<std::size_t>(end - begin));
    const int fd = fileno(file);
    Failure failure{};
    // Made or brought in step even where this text is not saved.
    const int copy = copyForSave(readAccess(fd), failure);
    if (copy < 0) {
        notSaved(failure);
        return false;
    }
    // No load would take it.
    if (text.size() > kMaxContent) {
        FilesKeptFromChildren::close(copy);
        notSaved(Failure{"The text is larger than a load reads", EFBIG});
        return false;
    }
    if (const std::optional<Failure> copyFailure = replaceContent(copy, encodePendingCopy(old, text))) {
        emptyCopy(copy);
        FilesKeptFromChildren::close(copy);
        notSaved(*copyFailure);
        return false;
    }
    bool restored = false;
    const std::optional<Failure> fileFailure = rewriteInPlace(fd, old, text, restored);
    // Through the descriptor it was written with: wherever its name went
    // meanwhile, no whole copy of a save that ended is left to put back.
    if (!fileFailure || restored) {
        emptyCopy(copy);
    }
    FilesKeptFromChildren::close(copy);
    if (!fileFailure) {
        return true;
    }
    if (restored) {
        notSaved(*fileFailure);
        return false;
    }
    // The file holds neither text whole: the copy stays for the next load.
    failedTo(fileFailure->what, fileFailure->error);
}

std::optional<std::string> LockableFile::finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts) {
    struct stat info {};
    const uid_t user = geteuid();
    const bool rootOrOwner = !readOnly_ && fstat(fileno(file), &info) == 0 && (user == 0 || user == info.st_uid);
    // Judged by their age and owner, not by the lock: also under the
    // shared one. Once an open: they are the folder's, which a pass that
    // takes the file more than once need not read again.
    if (rootOrOwner && !asidesRemoved_) {
        asidesRemoved_ = true;
        AsideFile::removeLeftBehind({path(), pendingPath});
    }
    // Under the shared lock, a copy that holds a write to finish is left to
    // the exclusive lock; one that this process would replace is left for
    // that lock to tell of, where the write or keepCopyInStep that replaces
    // it holds the file alone. The load goes on with the file as it is.
    const bool replacedAlone = rootOrOwner && heldShared_;
    // A process that may only read the file reads the copy alone: it puts
    // nothing back and empties nothing.
    const FolderFile pending(pendingPath, readOnly_ ? FolderFile::Access::readOnly : FolderFile::Access::readWrite,
                             FolderFile::Links::none);
    if (!pending.isOpen()) {
        if (pending.error() != ENOENT && replacedAlone) {
            return std::nullopt;
        }
        if (pending.notRegular()) {
            ignoreCopy(pendingPath, kNoFittingCopy);
        } else if (pending.error() != ENOENT) {
            ignoreCopy(pendingPath, pending.error());
        }
        return std::nullopt;
    }
    const int fd = pending.fd();
    // A copy that may not be used is never written here.
    if (!mayUseCopy(readAccess(fd), readAccess(fileno(file)))) {
        if (!replacedAlone) {
            ignoreCopy(pendingPath, kNoFittingCopy);
        }
        return std::nullopt;
    }
    std::string content;
    const int readError = FolderFile::readWhole(fd, content, pendingCopyLimit(kMaxContent));
    if ((readError == 0 && content.empty()) || deferWrite()) {
        return std::nullopt;
    }
    std::string current;
    if (FolderFile::readWhole(fileno(file), current, kMaxContent) != 0) {
        return std::nullopt;  // the load's own read fails with it
    }
    std::string_view old;
    std::string_view text;
    char errorText[128];
    const char* refusal = nullptr;
    if (readError != 0) {
        refusal = strerror_r(readError, errorText, sizeof errorText);
    } else if (!decodePendingCopy(content, old, text)) {
        refusal = "cut short, or not written as a pending copy";
    } else if (current == text) {
        if (!readOnly_) {
            emptyCopy(fd);  // the save ended before it could empty it
        }
        return std::nullopt;
    } else if (!isCutShortRewrite(current, old, text)) {
        refusal = "the file no longer holds what the write began with";
    } else if (!accepts(std::string(text))) {
        refusal = "its text is no configuration";
    }
    if (refusal != nullptr) {
        ignoreCopy(pendingPath, refusal);
        // Gone once the file loads by itself, so that no later change of
        // the file makes it fit; kept while the file does not load, for
        // whoever can make sense of it.
        if (!readOnly_ && accepts(current)) {
            emptyCopy(fd);
        }
        return std::nullopt;
    }
    if (readOnly_) {
        return std::string(text);
    }
    bool restored = false;
    if (const std::optional<Failure> failure = rewriteInPlace(fileno(file), current, text, restored)) {
        QXSDBG_PRINT(0x1000, "loading the pending copy %s without putting it back: %s: %s", pendingPath.c_str(),
                     failure->what, strerror_r(failure->error, errorText, sizeof errorText));
        return std::string(text);
    }
    emptyCopy(fd);
    return std::nullopt;
}

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + kConfigFileName; }

}  // namespace qxjsonconfig
