#include "support/ExitTeardown.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace qxdynlib {

namespace {

// The registration is made under this key where a library would give its
// own handle, so that __cxa_finalize with the key releases exactly it.
char registrationKey;

struct State {
    State() {
        pthread_mutexattr_t attributes;
        if (pthread_mutexattr_init(&attributes) == 0) {
            // A system without priority inheritance still gets a mutex.
            pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
            usable = pthread_mutex_init(&mutex, &attributes) == 0;
            pthread_mutexattr_destroy(&attributes);
        }
    }

    bool lock() { return usable && pthread_mutex_lock(&mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex); }

    // Held only to move the registration. Never destroyed: loads and
    // unloads may still come during exit.
    pthread_mutex_t mutex;
    bool usable = false;
    std::atomic<void (*)()> teardown{nullptr};
    // The serial of the registration that runs the teardown; a registration
    // being released carries an older one and does nothing.
    std::atomic<uintptr_t> live{0};
    uintptr_t serial = 0;
    std::atomic<bool> begun{false};
};

State& state() {
    static State* const instance = new State();
    return *instance;
}

void runTeardown(void* serial) {
    State& s = state();
    if (reinterpret_cast<uintptr_t>(serial) != s.live.load() || s.begun.exchange(true)) {
        return;
    }
    s.teardown.load()();
}

// Under the mutex. The registration in place is released first, so that
// when nothing was registered after it its slot is the one taken again.
// Only an allocation failure can refuse the new one; the sessions are then
// left to the end of the process.
void move(State& s) {
    s.live.store(0);
    abi::__cxa_finalize(&registrationKey);
    const uintptr_t serial = ++s.serial;
    s.live.store(serial);
    abi::__cxa_atexit(runTeardown, reinterpret_cast<void*>(serial), &registrationKey);
}

// The registration must not outlive this code: when the library that holds
// it is unloaded before the process ends, the teardown runs now, before the
// library's own statics are destroyed. At exit it has run already.
__attribute__((destructor)) void runBeforeUnload() { abi::__cxa_finalize(&registrationKey); }

}  // namespace

void ExitTeardown::registerLast(void (*teardown)()) {
    State& s = state();
    if (!s.lock()) {
        return;
    }
    if (s.teardown.load() == nullptr) {
        s.teardown.store(teardown);
    }
    if (!s.begun.load()) {
        move(s);
    }
    s.unlock();
}

void ExitTeardown::renew() {
    State& s = state();
    if (s.teardown.load() == nullptr || s.begun.load() || !s.lock()) {
        return;
    }
    if (!s.begun.load()) {
        move(s);
    }
    s.unlock();
}

}  // namespace qxdynlib
