#include "support/ExitGate.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace qxdynlib {

namespace {

enum Phase : int { kOpen, kCallsRefused, kPlatformRefused };

enum Kind : std::size_t { kCalls, kPlatformCalls, kKinds };

constexpr std::size_t kGroups = 64;
constexpr auto kPoll = std::chrono::milliseconds(1);

struct alignas(64) Group {
    std::atomic<int64_t> inside[kKinds] = {};
};

// Plain data, so that nothing here is destroyed while calls still come
// during exit.
Group groups[kGroups];
std::atomic<int> phase{kOpen};
std::atomic<unsigned> nextGroup{0};

struct Self {
    Group* group = nullptr;
    int64_t depth[kKinds] = {};
    bool runsExit = false;
};

thread_local Self self;

Group& groupOfThread() {
    if (self.group == nullptr) {
        self.group = &groups[nextGroup.fetch_add(1, std::memory_order_relaxed) % kGroups];
    }
    return *self.group;
}

// Counted before the phase is read, and the closing side sets the phase
// before it sums the counts: of a call and a close that race, at least one
// sees the other.
bool enter(Kind kind, int refusedFrom, bool nestedPasses) {
    Group& group = groupOfThread();
    group.inside[kind].fetch_add(1);
    const bool nested = self.depth[kind] > 0;
    ++self.depth[kind];
    if (phase.load() >= refusedFrom && !self.runsExit && !(nested && nestedPasses)) {
        --self.depth[kind];
        group.inside[kind].fetch_sub(1);
        return false;
    }
    return true;
}

void leave(Kind kind) {
    --self.depth[kind];
    self.group->inside[kind].fetch_sub(1);
}

// Other threads' calls of the kind under way, the closing thread's own left
// out.
int64_t othersInside(Kind kind) {
    int64_t sum = 0;
    for (const Group& group : groups) {
        sum += group.inside[kind].load();
    }
    return sum - self.depth[kind];
}

bool waitForOthers(Kind kind, std::chrono::steady_clock::time_point until) {
    while (othersInside(kind) > 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// Only the forking thread goes on in a child: the counts of the parent's
// other threads are none of the child's.
void forgetOtherThreads() {
    for (Group& group : groups) {
        for (std::atomic<int64_t>& inside : group.inside) {
            inside.store(0);
        }
    }
    if (self.group != nullptr) {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            self.group->inside[kind].store(self.depth[kind]);
        }
    }
}

__attribute__((constructor)) void watchForks() { pthread_atfork(nullptr, nullptr, forgetOtherThreads); }

}  // namespace

ExitGate::Call::Call() noexcept : admitted_(enter(kCalls, kCallsRefused, true)) {}

ExitGate::Call::~Call() {
    if (admitted_) {
        leave(kCalls);
    }
}

ExitGate::PlatformCall::PlatformCall() noexcept : admitted_(enter(kPlatformCalls, kPlatformRefused, false)) {}

ExitGate::PlatformCall::~PlatformCall() {
    if (admitted_) {
        leave(kPlatformCalls);
    }
}

bool ExitGate::close(std::chrono::milliseconds patience) noexcept {
    self.runsExit = true;
    phase.store(kCallsRefused);
    const bool callsLeft = waitForOthers(kCalls, std::chrono::steady_clock::now() + patience);
    phase.store(kPlatformRefused);
    return waitForOthers(kPlatformCalls, std::chrono::steady_clock::now() + patience) && callsLeft;
}

}  // namespace qxdynlib
