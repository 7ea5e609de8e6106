// Taking a lock by a deadline, for the waits that must end in time
// whatever the lock's holder does: a fork's, and the exit's. The wait
// sleeps in the lock as any other does, so that a lock that busy threads
// take again and again is still had, and ends at the deadline.
#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qxdynlib {

using Deadline = std::chrono::steady_clock::time_point;

// True once the mutex is taken, false where `until` passed first; a
// deadline already passed still gets one try.
inline bool lockUntil(pthread_mutex_t* mutex, Deadline until) noexcept {
    const auto left = until - std::chrono::steady_clock::now();
    if (left > std::chrono::hours(24)) {
        return pthread_mutex_lock(mutex) == 0;
    }
    if (left <= Deadline::duration::zero()) {
        return pthread_mutex_trylock(mutex) == 0;
    }
    // The system's timed lock counts on the wall clock.
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    const int64_t nanoseconds =
        static_cast<int64_t>(at.tv_nsec) + std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    at.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    at.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return pthread_mutex_timedlock(mutex, &at) == 0;
}

inline bool lockUntil(std::mutex& mutex, Deadline until) noexcept { return lockUntil(mutex.native_handle(), until); }

}  // namespace qxdynlib
