#include "support/ExitGate.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace qxdynlib {

namespace {

enum Phase : int { kOpen, kCallsRefused, kPlatformRefused };

constexpr std::size_t kCalls = static_cast<std::size_t>(ExitGate::Kind::call);
constexpr std::size_t kPlatformCalls = static_cast<std::size_t>(ExitGate::Kind::platformCall);
constexpr std::size_t kKinds = 2;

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
bool enter(std::size_t kind, int refusedFrom, bool nestedPasses) {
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

void leave(std::size_t kind) {
    --self.depth[kind];
    self.group->inside[kind].fetch_sub(1);
}

// Other threads' calls of the kind under way, the closing thread's own left
// out.
int64_t othersInside(std::size_t kind) {
    int64_t sum = 0;
    for (const Group& group : groups) {
        sum += group.inside[kind].load();
    }
    return sum - self.depth[kind];
}

bool waitForOthers(std::size_t kind, std::chrono::steady_clock::time_point until) {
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

// Calls are refused from the start of the teardown, except those nested in
// a call in flight; steps into platform libraries once its wait is over.
template <ExitGate::Kind kind>
ExitGate::Scope<kind>::Scope() noexcept
    : admitted_(kind == Kind::call ? enter(kCalls, kCallsRefused, true) : enter(kPlatformCalls, kPlatformRefused, false)) {}

template <ExitGate::Kind kind>
ExitGate::Scope<kind>::~Scope() {
    if (admitted_) {
        leave(static_cast<std::size_t>(kind));
    }
}

template class ExitGate::Scope<ExitGate::Kind::call>;
template class ExitGate::Scope<ExitGate::Kind::platformCall>;

bool ExitGate::close(std::chrono::milliseconds patience) noexcept {
    self.runsExit = true;
    phase.store(kCallsRefused);
    const bool callsLeft = waitForOthers(kCalls, std::chrono::steady_clock::now() + patience);
    phase.store(kPlatformRefused);
    return waitForOthers(kPlatformCalls, std::chrono::steady_clock::now() + patience) && callsLeft;
}

}  // namespace qxdynlib
