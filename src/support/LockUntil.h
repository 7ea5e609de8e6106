// Taking a lock by a deadline, for the waits that must end in time
// whatever the lock's holder does: a fork's, and the exit's. The wait
// sleeps in the lock as any other does, so that a lock that busy threads
// take again and again is still had, and ends at the deadline.
//
// The deadline counts on the monotonic clock, as the steady clock does,
// never on the wall clock, in every build: a time service steps that, and
// a wait counted on it would end an hour early or late.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qxdynlib {

using Deadline = std::chrono::steady_clock::time_point;

namespace lockuntil {

// The steady clock is the monotonic one: the deadline needs no conversion.
inline bool timedLock(pthread_mutex_t* mutex, Deadline until) noexcept {
    const int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &at) == 0;
}

// Short tries until `until`, asleep on the monotonic clock between them,
// where the system's timed lock gives up before the deadline (one that
// refuses the monotonic clock, or counts on another) or is not used.
inline bool lockByTries(pthread_mutex_t* mutex, Deadline until) noexcept {
    constexpr auto kTry = std::chrono::milliseconds(1);
    for (;;) {
        if (pthread_mutex_trylock(mutex) == 0) {
            return true;
        }
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= Deadline::duration::zero()) {
            return false;
        }
        const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(left < kTry ? left : kTry).count();
        const timespec rest{0, static_cast<long>(pause)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
    }
}

}  // namespace lockuntil

// True once the mutex is taken, false where `until` passed first; a
// deadline already passed still gets one try.
//
// The thread checker knows no timed lock but the one on the wall clock,
// and a lock taken behind its back would look missing to it: in its builds
// the wait is made of tries alone, which it sees. A lock that busy threads
// take again and again may then be had only late, or not by the deadline.
inline bool lockUntil(pthread_mutex_t* mutex, Deadline until) noexcept {
    const auto left = until - std::chrono::steady_clock::now();
    if (left > std::chrono::hours(24)) {
        return pthread_mutex_lock(mutex) == 0;
    }
    if (left <= Deadline::duration::zero()) {
        return pthread_mutex_trylock(mutex) == 0;
    }
#if !defined(__SANITIZE_THREAD__)
    if (lockuntil::timedLock(mutex, until)) {
        return true;
    }
#endif
    return std::chrono::steady_clock::now() < until && lockuntil::lockByTries(mutex, until);
}

inline bool lockUntil(std::mutex& mutex, Deadline until) noexcept { return lockUntil(mutex.native_handle(), until); }

}  // namespace qxdynlib
