// Exclusive advisory whole-file lock (flock) between processes on the
// descriptor of an open stream. Does not own the descriptor: closing the
// stream releases a lock still held.
#pragma once

#include <chrono>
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
    // lock() by a deadline on the monotonic clock: while another holds the
    // lock, tries again after short sleeps until `until` has passed. False
    // where it passed first, the status untouched; a failure as lock()'s.
    bool lockUntil(std::chrono::steady_clock::time_point until, qxerr_Status* status);
    // Releases the lock; returns the system call's result.
    int unlock();

private:
    int fd_;
};

}  // namespace qxfsw
