#include "config/LockableFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "config/AsideFile.h"
#include "config/FolderFile.h"
#include "config/StdPathTable.h"
#include "config/ToldOnce.h"
#include "config/TranslatorBlock.h"
#include "support/FilesKeptFromChildren.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "support/ThrowingStatus.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

using qxdynlib::FilesKeptFromChildren;

namespace {

constexpr int kCreateRetries = 5;
constexpr int32_t kMutexSetupFailed = -52003;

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
            wait.emplace(path, info, "LEASE", "a lease on it", HeldWait::kFirstPauseMs, openWait);
        }
        if (!wait->pause()) {
            wait->giveUp();
        }
    }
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
    : save_(path), file(openFile(path, create, readOnly_, openWait_)), fileLock(file) {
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
    if (!locked || !CopySave::makeBesideNewFile(path, fd)) {
        // The file's name, which the copy's sync makes durable otherwise.
        AsideFile::syncFolderOf(path);
    }
    // Closing drops the lock.
    FilesKeptFromChildren::close(fd);
    return 0;
}

std::string LockableFile::path() const { return save_.path(); }

// Told once a process for each writer whose mark stands while no one
// holds the lock, as a stopped writer's does.
void LockableFile::readBesideAMark(pid_t writer) const {
    const std::string file = path();
    if (firstTelling("mark on " + file, fileState(file.c_str()) + " " + std::to_string(writer))) {
        QXSDBG_PRINT(0x1000,
                     "reading %s beside the mark of %s, which waits to save it but has not taken its lock, which no "
                     "one held, for %lld ms",
                     file.c_str(), HeldWait::named(writer).c_str(), static_cast<long long>(kMarkGrace.count()));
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
    HeldWait wait(path().c_str(), info, "FLOCK", "its lock",
                  othersWaitLong ? HeldWait::kLongestPauseMs : HeldWait::kFirstPauseMs, openWait_, &fileLock, yields);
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

bool LockableFile::read(std::string& content) {
    const int error = FolderFile::readWhole(fileno(file), content, kMostLoaded);
    if (error != 0 && error != EFBIG) {
        failedOnFile("Failed to read file", error);
    }
    return error == 0;
}

void LockableFile::refuseWritesWhen(std::function<bool()> refused) { save_.refuseWritesWhen(std::move(refused)); }

bool LockableFile::write(const char* begin, const char* end) {
    return save_.write(held(), std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

std::optional<std::string> LockableFile::finishInterruptedWrite(const std::function<bool(const std::string&)>& accepts) {
    return save_.finishInterruptedWrite(held(), accepts);
}

void LockableFile::keepCopyInStep() { save_.keepCopyInStep(held()); }

std::string getConfigDirectory() {
    std::string directory;
    qxpth::getStdPath(directory);
    return directory + "/" + "tamsa";
}

std::string getConfigFilePath() { return getConfigDirectory() + "/" + kConfigFileName; }

}  // namespace qxjsonconfig