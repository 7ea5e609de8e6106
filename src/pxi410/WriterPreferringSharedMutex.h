#pragma once

// The 410 session lock: any number of shared holders or one exclusive
// holder, and a thread that asks for it shared waits while a writer waits,
// so that a reset is never starved by a stream of operations. Not
// recursive: a thread that holds it in either mode must not ask again.
// Meets the standard SharedMutex requirements (std::shared_lock,
// std::unique_lock).

#include <pthread.h>

namespace tamsa::pxi410 {

class WriterPreferringSharedMutex {
public:
    // Failures of the thread library are thrown as std::system_error.
    WriterPreferringSharedMutex();
    ~WriterPreferringSharedMutex();
    WriterPreferringSharedMutex(const WriterPreferringSharedMutex&) = delete;
    WriterPreferringSharedMutex& operator=(const WriterPreferringSharedMutex&) = delete;

    void lock();
    bool try_lock() noexcept;
    void unlock() noexcept;

    void lock_shared();
    // Fails also while a writer waits for the lock.
    bool try_lock_shared() noexcept;
    void unlock_shared() noexcept;

private:
    pthread_rwlock_t rwlock_;
};

}  // namespace tamsa::pxi410
