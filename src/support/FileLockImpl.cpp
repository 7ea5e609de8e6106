#include "support/FileLockImpl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/qxkore/tStatus.h"

namespace qxfsw {

namespace {

// Where a waiter's mark lies: beyond any file the lock guards, and past
// where a record lock of another program's over a part of it would reach.
constexpr off_t kWaitMark = off_t{1} << 62;
constexpr off_t kWriterMark = kWaitMark + 1;
constexpr off_t kHolderMark = kWaitMark + 2;
// A writer's process is told by the byte it marks past this one: a record
// lock's owner is not told for locks of a description.
constexpr off_t kWriterProcesses = kWaitMark + (off_t{1} << 32);
constexpr off_t kProcessNumbers = off_t{1} << 31;

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

void lockFailed(qxerr_Status* status, int error) {
    char buffer[256] = "";
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // This site's detail is the system's failure alone: its one object is
    // "internal_error", at the top level.
    auto detail = TAMSA_STATUS_AS(status, "internal_error", qxkoreerr_osFault);
    detail.add("api", "errno").add("code", error);
    if (text != nullptr && *text != '\0') {
        detail.add("string", text);
    }
}

}  // namespace

// A missing stream gets no descriptor, so locking it fails with EBADF
// instead of crashing in fileno.
FileLockImpl::FileLockImpl(FILE* stream) noexcept : fd_(stream != nullptr ? fileno(stream) : -1) {}

void FileLockImpl::lock(qxerr_Status* status) {
    if (status->code < 0) {
        return;
    }
    if (flockRetrying(fd_, LOCK_EX) != 0) {
        lockFailed(status, errno);
    }
}

bool FileLockImpl::tryLock(qxerr_Status* status) { return tryLockAs(status, LOCK_EX); }

bool FileLockImpl::tryLockShared(qxerr_Status* status) { return tryLockAs(status, LOCK_SH); }

bool FileLockImpl::tryLockAs(qxerr_Status* status, int operation) {
    if (status->code < 0) {
        return true;
    }
    if (flockRetrying(fd_, operation | LOCK_NB) == 0) {
        return true;
    }
    if (errno != EWOULDBLOCK) {
        lockFailed(status, errno);
        return true;
    }
    return false;
}

void FileLockImpl::markWaiting(bool waiting, bool writer) {
    // Unmarked, every byte goes.
    setMark(waiting, kWaitMark, writer || !waiting ? 2 : 1);
    if (writer || !waiting) {
        setMark(waiting, waiting ? kWriterProcesses + getpid() : kWriterProcesses, waiting ? 1 : kProcessNumbers);
    }
}

bool FileLockImpl::othersWait() const { return marked(kWaitMark) >= 0; }

bool FileLockImpl::writerWaits() const { return marked(kWriterMark) >= 0; }

pid_t FileLockImpl::writerMarkedBy() const {
    const off_t at = marked(kWriterProcesses, kProcessNumbers);
    return at > kWriterProcesses ? static_cast<pid_t>(at - kWriterProcesses) : 0;
}

void FileLockImpl::markHolding(bool holding) { setMark(holding, kHolderMark, 1); }

bool FileLockImpl::markedHolderHolds() const { return marked(kHolderMark) >= 0; }

bool FileLockImpl::heldByAnyone() {
    if (flockRetrying(fd_, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    flockRetrying(fd_, LOCK_UN);
    return false;
}

void FileLockImpl::setMark(bool marked, off_t at, off_t length) {
    struct flock mark {};
    mark.l_type = marked ? F_RDLCK : F_UNLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = at;
    mark.l_len = length;
    static_cast<void>(fcntl(fd_, F_OFD_SETLK, &mark) == 0);
}

off_t FileLockImpl::marked(off_t at, off_t length) const {
    // A mark of this description's own is no conflict, so it is not seen.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = length;
    return fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_start : -1;
}

void FileLockImpl::lockOrThrow() {
    qxerr::ThrowingStatus status;
    lock(&status);
}

int FileLockImpl::unlock() { return flockRetrying(fd_, LOCK_UN); }

}  // namespace qxfsw
