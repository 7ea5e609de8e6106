#include "support/ExitTeardown.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>

namespace qxdynlib {

namespace {

// The registration is made under this key where a library would give its
// own handle, so that __cxa_finalize with the key releases exactly it.
char registrationKey;

// Set while this thread releases the registration a move replaces, so
// that only that release skips the teardown: an exit that reaches the
// registration in the meantime still runs it.
thread_local bool releasing = false;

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
    std::atomic<bool> begun{false};
};

State& state() {
    static State* const instance = new State();
    return *instance;
}

void runTeardown(void*) {
    State& s = state();
    if (releasing || s.begun.exchange(true)) {
        return;
    }
    s.teardown.load()();
}

// Under the state's mutex. The registration in place is released first,
// so that when nothing was registered after it its slot is the one taken
// again. Only an allocation failure can refuse the new one; the sessions
// are then left to the end of the process.
void move() {
    releasing = true;
    abi::__cxa_finalize(&registrationKey);
    releasing = false;
    abi::__cxa_atexit(runTeardown, nullptr, &registrationKey);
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
        move();
    }
    s.unlock();
}

void ExitTeardown::registerIfNone(void (*teardown)()) {
    if (state().teardown.load() == nullptr) {
        registerLast(teardown);
    }
}

void ExitTeardown::renew() {
    State& s = state();
    if (s.teardown.load() == nullptr || s.begun.load() || !s.lock()) {
        return;
    }
    if (!s.begun.load()) {
        move();
    }
    s.unlock();
}

}  // namespace qxdynlib
