#pragma once

// A process-wide mutex: recursive, with the priority-inheritance protocol.
// Creation can fail; only a created mutex is locked or destroyed, so the
// owner checks created() (or the error that create() returned) first.

#include <pthread.h>

#include <chrono>

namespace tamsa {

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    ~RecursiveMutex();

    // 0, or the error of the step that failed: the attributes, the type or
    // the mutex itself. The protocol is a wish: a system without priority
    // inheritance still gets a working mutex.
    int create() noexcept;
    bool created() const noexcept { return created_; }

    void lock() noexcept;
    // The same, but false where `until` passed first.
    bool lockUntil(std::chrono::steady_clock::time_point until) noexcept;
    void unlock() noexcept;
    // In a forked child: makes it free, whether the forking thread held it
    // across the fork (`taken`) or another thread of the parent's did. The
    // child's thread has another id than the one the mutex recorded, so it
    // could neither unlock nor lock it again.
    void renewInChild(bool taken) noexcept;

private:
    int init() noexcept;

    pthread_mutex_t mutex_{};
    bool created_ = false;
};

}  // namespace tamsa
