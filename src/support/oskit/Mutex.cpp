#include "support/oskit/Mutex.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "support/LockUntil.h"
#include "support/oskit/RealtimeKernel.h"

namespace qx::oskit {

struct Mutex::State {
    // Read by threads that do not hold the mutex (unlock's owner test), so
    // it is atomic; only the holder writes it.
    std::atomic<pthread_t> owner{0};
    pthread_mutex_t mutex;
    int32_t count = 0;
    bool priorityInheritance = false;
};

namespace {

bool initRecursive(pthread_mutex_t* mutex, bool priorityInheritance) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    if (ok && priorityInheritance) {
        ok = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
    }
    ok = ok && pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

}  // namespace

Mutex Mutex::create() { return createWithPriorityInheritance(isRealtimeKernel()); }

Mutex Mutex::createWithPriorityInheritance(bool priorityInheritance) {
    auto* state = new (std::nothrow) State;
    if (state == nullptr) {
        return Mutex();
    }
    // A kernel that refuses priority inheritance still gets a working
    // recursive mutex rather than an uninitialised one.
    state->priorityInheritance = priorityInheritance && initRecursive(&state->mutex, true);
    if (!state->priorityInheritance && !initRecursive(&state->mutex, false)) {
        delete state;
        return Mutex();
    }
    return Mutex(state);
}

bool Mutex::lock() const noexcept {
    if (state_ == nullptr || pthread_mutex_lock(&state_->mutex) != 0) {
        return false;
    }
    state_->owner.store(pthread_self(), std::memory_order_relaxed);
    ++state_->count;
    return true;
}

bool Mutex::lockUntil(std::chrono::steady_clock::time_point until) const noexcept {
    if (state_ == nullptr || !qxdynlib::lockUntil(&state_->mutex, until)) {
        return false;
    }
    state_->owner.store(pthread_self(), std::memory_order_relaxed);
    ++state_->count;
    return true;
}

void Mutex::unlock() const noexcept {
    if (state_ == nullptr || !pthread_equal(state_->owner.load(std::memory_order_relaxed), pthread_self())) {
        return;
    }
    if (state_->count > 0) {
        --state_->count;
    }
    if (state_->count == 0) {
        state_->owner.store(0, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&state_->mutex);
}

void Mutex::renewInChild(bool taken) noexcept {
    if (state_ == nullptr) {
        return;
    }
    if (taken) {
        // Refused by the system; it tells a thread checker that the lock
        // taken before the fork is given up.
        pthread_mutex_unlock(&state_->mutex);
    }
    state_->owner.store(0, std::memory_order_relaxed);
    state_->count = 0;
    initRecursive(&state_->mutex, state_->priorityInheritance);
}

void Mutex::destroy() noexcept {
    if (state_ == nullptr) {
        return;
    }
    pthread_mutex_destroy(&state_->mutex);
    delete state_;
    state_ = nullptr;
}

}  // namespace qx::oskit
