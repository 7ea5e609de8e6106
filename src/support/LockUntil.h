// Taking a lock by a deadline, for the waits that must end in time
// whatever the lock's holder does: a fork's, and the exit's.
#pragma once

#include <chrono>
#include <thread>

namespace qxdynlib {

// True once `tryLock` took the lock, false where `until` passed first; a
// deadline already passed still gets one try.
template <class TryLock>
bool lockUntil(std::chrono::steady_clock::time_point until, TryLock&& tryLock) {
    for (;;) {
        if (tryLock()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace qxdynlib
