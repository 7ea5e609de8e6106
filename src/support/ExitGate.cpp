#include "support/ExitGate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>

#include <unistd.h>

#include "support/ExitTeardown.h"
#include "support/ProcessFork.h"

namespace qxdynlib {

namespace {

enum Phase : int { kOpen, kCallsRefused, kPlatformRefused };

constexpr std::size_t kCalls = 0;
constexpr std::size_t kPlatformCalls = 1;
constexpr std::size_t kKinds = 2;

constexpr std::size_t kGroups = 64;
constexpr auto kPoll = std::chrono::milliseconds(1);
// How long a fork waits for the steps under way, and how often a step
// looks whether the fork is over.
constexpr auto kForkPatience = std::chrono::milliseconds(1000);
constexpr auto kForkPoll = std::chrono::microseconds(50);

struct alignas(64) Group {
    std::atomic<int64_t> inside[kKinds] = {};
};

// What the gate knows of this process, all of it zero in a new child.
// Plain data, so that nothing here is destroyed while calls still come
// during exit.
struct Shared {
    Group groups[kGroups];
    alignas(64) std::atomic<int> phase{kOpen};
    std::atomic<int> forking{0};
    // Threads inside a step that moves the exit teardown when it ends.
    std::atomic<int64_t> movesDue{0};
};

// Where the kernel wipes no memory in children, the copy a child inherits
// is set right by the fork handler; a child of _Fork() then waits for the
// calls its parent had under way.
Shared fallback;
bool wipedInChildren = false;
Shared* shared = &fallback;

__attribute__((constructor(101))) void setUp() {
    if (void* memory = ProcessFork::mapWipedInChildren(sizeof(Shared))) {
        shared = new (memory) Shared();
        wipedInChildren = true;
    }
}

std::atomic<unsigned> nextGroup{0};

struct Self {
    Group* group = nullptr;
    int64_t depth[kKinds] = {};
    bool runsExit = false;
    // The thread's outermost step moves the exit teardown when it ends.
    bool moveDue = false;
};

thread_local Self self;

Group& groupOfThread() {
    if (self.group == nullptr) {
        self.group = &shared->groups[nextGroup.fetch_add(1, std::memory_order_relaxed) % kGroups];
    }
    return *self.group;
}

// Counts the thread in; true when it was inside one already.
//
// The count goes up before the phase is read, and the closing side sets
// the phase before it sums the counts (likewise for a fork and its flag):
// of a call and a close that race, at least one sees the other. That needs
// sequential consistency on both, the default of every access here. With
// relaxed (or acquire and release) order, each side's load may be served
// before its own store is seen by the other: the call reads the gate open,
// the close reads no call inside, and the call goes on into a library the
// exit cleans up. On x86-64 the compiler emits the same locked instruction
// for the count either way, so no test here can tell; the order is what the
// language guarantees, on every processor.
bool enter(std::size_t kind) {
    Group& group = groupOfThread();
    group.inside[kind].fetch_add(1);
    return self.depth[kind]++ > 0;
}

void undo(std::size_t kind) {
    --self.depth[kind];
    self.group->inside[kind].fetch_sub(1);
}

bool enterCall() {
    ProcessFork::registerHandlers();
    const bool nested = enter(kCalls);
    if (shared->phase.load() >= kCallsRefused && !self.runsExit && !nested) {
        undo(kCalls);
        return false;
    }
    return true;
}

// A step at which a library may register its clean-up counts as due to
// move the teardown before the phase is read, as the exit's start sets the
// phase before it waits for those steps: of the two, at least one sees the
// other. Once exit has begun, other threads start no such step: what it
// registered could run before the teardown.
bool enterStep(bool movesTeardown) {
    for (;;) {
        const bool nested = enter(kPlatformCalls);
        const bool madeDue = movesTeardown && !self.moveDue;
        if (madeDue) {
            self.moveDue = true;
            shared->movesDue.fetch_add(1);
        }
        const auto undoStep = [&] {
            if (madeDue) {
                self.moveDue = false;
                shared->movesDue.fetch_sub(1);
            }
            undo(kPlatformCalls);
        };
        if (nested || self.runsExit) {
            return true;
        }
        const int phase = shared->phase.load();
        if (phase >= kPlatformRefused || (phase >= kCallsRefused && movesTeardown)) {
            undoStep();
            return false;
        }
        if (shared->forking.load() == 0) {
            return true;
        }
        undoStep();
        while (shared->forking.load() != 0) {
            std::this_thread::sleep_for(kForkPoll);
        }
    }
}

// Other threads' calls of the kind under way, the calling thread's own left
// out.
int64_t othersInside(std::size_t kind) {
    int64_t sum = 0;
    for (const Group& group : shared->groups) {
        sum += group.inside[kind].load();
    }
    return sum - self.depth[kind];
}

template <class Poll>
bool waitUntil(std::chrono::steady_clock::time_point until, Poll poll, auto&& done) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

template <class Poll>
bool waitForOthers(std::size_t kind, std::chrono::steady_clock::time_point until, Poll poll) {
    return waitUntil(until, poll, [kind] { return othersInside(kind) <= 0; });
}

// How long the start of an exit waits for the steps that still have to
// move the teardown.
constexpr auto kMovesPatience = std::chrono::milliseconds(1000);

// The exit of the process begins on this thread, before any exit handler
// runs. Refuses the calls and the first steps that other threads start, and
// lets those under way move the teardown behind what they registered, so
// that it is the first handler to run, however late a library registered
// its clean-up.
void exitBegins() {
    self.runsExit = true;
    int open = kOpen;
    shared->phase.compare_exchange_strong(open, kCallsRefused);
    waitUntil(std::chrono::steady_clock::now() + kMovesPatience, kPoll,
              [] { return shared->movesDue.load() <= (self.moveDue ? 1 : 0); });
}

// The C library runs the thread-local destructors of the thread that calls
// exit() before every exit handler, and those of the main thread at no
// other time: not when it ends by pthread_exit(), while the process goes
// on. So one kept by the main thread marks the first moment of the exit
// that it makes, or that the return from main() makes. (An exit made on
// another thread begins with the teardown.) Being the library's, it keeps
// the library loaded until then.
struct MainThreadExit {
    ~MainThreadExit() { exitBegins(); }
    void watch() {}
};

thread_local MainThreadExit mainThreadExit;

__attribute__((constructor(102))) void watchMainThreadExit() {
    if (gettid() == getpid()) {
        mainThreadExit.watch();
    }
}

}  // namespace

// Calls are refused from the start of the teardown, except those nested in
// a call in flight; steps into platform libraries once its wait is over.
ExitGate::Call::Call() noexcept : admitted_(enterCall()) {}

ExitGate::Call::~Call() {
    if (admitted_) {
        undo(kCalls);
    }
}

ExitGate::PlatformCall::PlatformCall(Teardown teardown) noexcept
    : admitted_(enterStep(teardown == Teardown::moves)) {}

ExitGate::PlatformCall::PlatformCall(FirstSteps& binding) noexcept
    : admitted_(enterStep(!binding.ended_.load())), binding_(&binding) {}

// The teardown's move comes while the step is still counted, so that
// neither a fork nor the exit's wait finds it half done.
ExitGate::PlatformCall::~PlatformCall() {
    if (!admitted_) {
        return;
    }
    if (self.moveDue && self.depth[kPlatformCalls] == 1) {
        ExitTeardown::renew();
        self.moveDue = false;
        shared->movesDue.fetch_sub(1);
    }
    if (binding_ != nullptr) {
        binding_->ended_.store(true);
    }
    undo(kPlatformCalls);
}

bool ExitGate::close(std::chrono::milliseconds patience) noexcept {
    self.runsExit = true;
    shared->phase.store(kCallsRefused);
    const bool callsLeft = waitForOthers(kCalls, std::chrono::steady_clock::now() + patience, kPoll);
    shared->phase.store(kPlatformRefused);
    return waitForOthers(kPlatformCalls, std::chrono::steady_clock::now() + patience, kPoll) && callsLeft;
}

void ExitGate::holdStepsForFork() noexcept {
    shared->forking.store(1);
    waitForOthers(kPlatformCalls, std::chrono::steady_clock::now() + kForkPatience, kForkPoll);
}

void ExitGate::releaseStepsAfterFork() noexcept { shared->forking.store(0); }

// Only the forking thread goes on in a child: the counts of the parent's
// other threads are none of the child's.
void ExitGate::releaseStepsInChild() noexcept {
    if (wipedInChildren) {
        return;
    }
    for (Group& group : shared->groups) {
        for (std::atomic<int64_t>& inside : group.inside) {
            inside.store(0);
        }
    }
    if (self.group != nullptr) {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            self.group->inside[kind].store(self.depth[kind]);
        }
    }
    shared->movesDue.store(self.moveDue ? 1 : 0);
    shared->phase.store(kOpen);
    shared->forking.store(0);
}

}  // namespace qxdynlib
