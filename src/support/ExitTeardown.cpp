#include "support/ExitTeardown.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/ProcessFork.h"

namespace qxdynlib {

namespace {

// The registration is made under one of two keys where a library would
// give its own handle, so that __cxa_finalize with the key releases exactly
// it; a move registers the new one under the other key.
char keys[2];
std::atomic<int> keyInUse{0};

// The two registrations of one key; the lower, made first, runs last.
struct Place {
    int key;
    bool lower;
};
constexpr Place places[2][2] = {{{0, true}, {0, false}}, {{1, true}, {1, false}}};

// Set while this thread releases the registration a move replaces, so that
// only that release skips the teardown: an exit that reaches the
// registration in the meantime still runs it.
thread_local bool releasing = false;
thread_local bool movedHere = false;
// Set on the thread that ran the teardown.
thread_local bool ranHere = false;

std::atomic<void (*)()> teardown{nullptr};
// The process (ProcessFork::processId) in which the teardown has begun: a
// child forked while its parent ran it has one of its own to run.
std::atomic<uint64_t> begunIn{0};

constexpr auto kForGood = std::chrono::hours(1);

void runTeardown(void* where);

void nothing(void*) {}

void registerUnder(int key) {
    abi::__cxa_atexit(runTeardown, const_cast<Place*>(&places[key][0]), &keys[key]);
    abi::__cxa_atexit(runTeardown, const_cast<Place*>(&places[key][1]), &keys[key]);
    keyInUse.store(key);
    movedHere = true;
}

void runTeardown(void* where) {
    const Place& place = *static_cast<const Place*>(where);
    if (releasing) {
        // The upper registration is released first, while the lower still
        // stands; the new ones are made as soon as the lower is released,
        // in the places the two held when nothing was registered after
        // them, and behind everything that was.
        if (place.lower) {
            registerUnder(1 - place.key);
        }
        return;
    }
    const uint64_t here = ProcessFork::processId();
    uint64_t begun = begunIn.load();
    while (begun != here) {
        if (begunIn.compare_exchange_weak(begun, here)) {
            teardown.load()();
            ranHere = true;
            // Guards two exits at once, and nothing else: a registration, of
            // nothing, makes the C library's walk of the handlers start over
            // from its head once this one returns. A second exit that came
            // meanwhile may have freed the part of the list that held this
            // registration, and the walk would read on from there. With one
            // exit the walk would go on as before.
            abi::__cxa_atexit(nothing, nullptr, &keys[keyInUse.load()]);
            return;
        }
    }
    if (ranHere) {
        return;
    }
    // Another thread's exit runs it, or has: this is a second exit at once.
    // The handlers behind this one may clean up the libraries the teardown
    // still uses, and the C library lets two exits walk its list of handlers
    // at once, each freeing parts of it under the other. So this one goes no
    // further, and the first ends the process.
    for (;;) {
        std::this_thread::sleep_for(kForGood);
    }
}

// One move at a time: the C library walks its list anew after a handler
// that registered another, so two moves at once, each releasing the pair
// the other just registered, could go on for ever. Held only inside steps
// into platform libraries, which a fork waits for, so never across one.
constinit std::mutex moving;

// Only an allocation failure can refuse a registration; the sessions are
// then left to the end of the process.
void move() {
    const std::lock_guard<std::mutex> lock(moving);
    const int key = keyInUse.load();
    movedHere = false;
    releasing = true;
    abi::__cxa_finalize(&keys[key]);
    releasing = false;
    if (!movedHere) {
        // Nothing was registered under the key.
        registerUnder(1 - key);
    }
}

bool begunHere() { return begunIn.load() == ProcessFork::processId(); }

// The registrations must not outlive this code: when the library that
// holds it is unloaded before the process ends, the teardown runs now,
// before the library's own statics are destroyed, and the fork handlers go.
// At exit the teardown has run already, and the exit list, which another
// thread's exit may be walking, is left alone.
__attribute__((destructor)) void runBeforeUnload() {
    if (teardown.load() != nullptr && !begunHere()) {
        abi::__cxa_finalize(&keys[0]);
        abi::__cxa_finalize(&keys[1]);
        ProcessFork::forgetHandlers();
    }
}

}  // namespace

void ExitTeardown::install(void (*procedure)()) noexcept {
    void (*none)() = nullptr;
    if (teardown.compare_exchange_strong(none, procedure)) {
        registerUnder(0);
    }
}

// No move once the teardown has begun here (its own unloads would make
// one). That guards two exits at once: the second waits in the other
// registration of the pair, inside the C library's walk of its list, and a
// move would release that pair under it and register a new one, which the
// two walks would then each run and free. With one exit, a move then
// would only add a registration that finds the teardown begun.
void ExitTeardown::renew() noexcept {
    if (teardown.load() != nullptr && !begunHere()) {
        move();
    }
}

}  // namespace qxdynlib
