/*
 * Wraps a pthread mutex whose set-up can fail: create() and renewInChild() share init(), and
 * created_ records whether there is a mutex to destroy or renew.
 */
#include "api/RecursiveMutex.h"

#include "support/LockUntil.h"

namespace tamsa {

RecursiveMutex::~RecursiveMutex() {
    if (created_) {
        pthread_mutex_destroy(&mutex_);
    }
}

int RecursiveMutex::create() noexcept {
    const int error = init();
    if (error == 0) {
        created_ = true;
    }
    return error;
}

int RecursiveMutex::init() noexcept {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) {
        // The result is dropped on purpose, so a refused protocol does not keep the mutex from
        // being made.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        error = pthread_mutex_init(&mutex_, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return error;
}

void RecursiveMutex::lock() noexcept { pthread_mutex_lock(&mutex_); }

bool RecursiveMutex::lockUntil(std::chrono::steady_clock::time_point until) noexcept {
    return qxdynlib::lockUntil(&mutex_, until);
}

void RecursiveMutex::unlock() noexcept { pthread_mutex_unlock(&mutex_); }

void RecursiveMutex::renewInChild(bool taken) noexcept {
    if (created_) {
        if (taken) {
            // Refused by the system; it tells a thread checker that the
            // lock taken before the fork is given up.
            pthread_mutex_unlock(&mutex_);
        }
        // Calls init() and not create(), as created_ is already true; this sets the mutex up again
        // in place, with no owner and no lock count.
        init();
    }
}

}  // namespace tamsa
