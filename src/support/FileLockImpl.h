// Advisory whole-file lock (flock) between processes on the descriptor of
// an open stream, exclusive or shared. Does not own the descriptor: closing the
// stream releases a lock still held.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "support/qxerr.h"

namespace qxfsw {

class FileLockImpl {
public:
    explicit FileLockImpl(FILE* stream) noexcept;
    // Neither unlocks nor closes.
    ~FileLockImpl() = default;

    FileLockImpl(const FileLockImpl&) = delete;
    FileLockImpl& operator=(const FileLockImpl&) = delete;

    // Waits for the exclusive lock. Does nothing while the status holds an
    // error; a failure other than an interruption stores -52008.
    void lock(qxerr_Status* status);
    // lock() with a throwing status: a failure leaves as qxerr::Exception.
    void lockOrThrow();
    // lock() without waiting: false where another holds the lock, the
    // status untouched; true where it was had, or failed as lock() fails,
    // and while the status holds an error.
    bool tryLock(qxerr_Status* status);
    // tryLock() of the shared lock, which others may hold beside it.
    bool tryLockShared(qxerr_Status* status);
    // A waiter's mark, which lets those who would take the lock at once
    // see that others wait for it: a record lock of this description's,
    // far beyond any content, which the whole-file lock never meets. Marked
    // or not, as far as the file system takes such locks. A writer, who
    // waits for the exclusive lock, marks a second byte beside it, and one
    // more that tells its process.
    void markWaiting(bool waiting, bool writer = false);
    // Whether another description marks its wait; a writer's wait.
    bool othersWait() const;
    bool writerWaits() const;
    // The process of a writer whose mark tells it; 0 where none does.
    pid_t writerMarkedBy() const;
    // A holder's mark, set while this description holds the lock: those
    // who wait can tell a holder that marks so from any other.
    void markHolding(bool holding);
    bool markedHolderHolds() const;
    // Whether another description holds the lock now. Only for one that
    // holds none, which takes it for the moment of the look.
    bool heldByAnyone();
    // Releases the lock; returns the system call's result.
    int unlock();

private:
    bool tryLockAs(qxerr_Status* status, int operation);
    void setMark(bool marked, off_t at, off_t length);
    // Where another description's mark within the bytes begins; -1 where
    // none is there.
    off_t marked(off_t at, off_t length = 1) const;

    int fd_;
};

}  // namespace qxfsw
