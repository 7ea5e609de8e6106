// Recursive mutex behind a handle; priority inheritance only on a
// real-time kernel.
#pragma once

#include <chrono>

namespace qx::oskit {

class Mutex {
public:
    // A handle to no mutex.
    Mutex() noexcept = default;

    // Creates a recursive mutex, priority-inheriting when isRealtimeKernel().
    // A priority-inheritance set-up the system refuses falls back to a plain
    // recursive mutex; when no mutex can be made at all the handle is
    // invalid and lock() reports it.
    static Mutex create();
    // The same with the protocol chosen by the caller.
    static Mutex createWithPriorityInheritance(bool priorityInheritance);

    bool isValid() const noexcept { return state_ != nullptr; }
    // Returns false, and holds nothing, for an invalid handle or when the
    // system refuses the lock.
    bool lock() const noexcept;
    // The same, but false where `until` passed first.
    bool lockUntil(std::chrono::steady_clock::time_point until) const noexcept;
    // Does nothing unless the calling thread holds the mutex.
    void unlock() const noexcept;
    // Destroys the mutex; an invalid handle is ignored.
    void destroy() noexcept;
    // In a forked child: makes it free, whether the forking thread held it
    // across the fork (`taken`) or another thread of the parent's did. The
    // child's thread has another id than the one the mutex recorded, so it
    // could not unlock it.
    void renewInChild(bool taken) noexcept;

private:
    struct State;
    explicit Mutex(State* state) noexcept : state_(state) {}
    State* state_ = nullptr;
};

}  // namespace qx::oskit
