#include "support/ExitGate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include <unistd.h>

#include "support/ExitTeardown.h"
#include "support/ProcessFork.h"
#include "support/qxsdbg.h"

namespace qxdynlib {

namespace {

enum Phase : int { kOpen, kCallsRefused, kPlatformRefused };

// What is counted: calls into the library, bounded steps into platform
// libraries, which a fork waits for, and transfers, which it does not.
constexpr std::size_t kCalls = 0;
constexpr std::size_t kSteps = 1;
constexpr std::size_t kTransfers = 2;
constexpr std::size_t kKinds = 3;
// Bounded steps are counted by library too, so that a fork that stopped
// waiting knows which libraries its child may find midway.
using Library = ExitGate::Library;

constexpr std::size_t indexOf(Library library) { return static_cast<std::size_t>(library); }

constexpr std::size_t kLibraries = indexOf(Library::relocation) + 1;

constexpr std::size_t kGroups = 64;
constexpr auto kPoll = std::chrono::milliseconds(1);
// How often a step looks whether the fork is over.
constexpr auto kForkPoll = std::chrono::microseconds(50);

using Clock = std::chrono::steady_clock;

struct alignas(64) Group {
    std::atomic<int64_t> inside[kKinds] = {};
    std::atomic<int64_t> inLibrary[kLibraries] = {};
};

// What the gate knows of this process, all of it zero in a new child.
// Plain data, so that nothing here is destroyed while calls still come
// during exit.
struct Shared {
    Group groups[kGroups];
    alignas(64) std::atomic<int> phase{kOpen};
    // Forks under way on any thread.
    std::atomic<int> forking{0};
    // Threads inside a step that moves the exit teardown when it ends.
    std::atomic<int64_t> movesDue{0};
    // When the exit of the process was first seen, in steady-clock ticks;
    // 0 before.
    std::atomic<Clock::rep> exitSeenAt{0};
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

// The libraries whose steps a fork left midway, one bit each, in the
// process it made and in every process forked from that one: on memory
// that children inherit.
std::atomic<unsigned> midwayHere{0};

unsigned bitOf(Library library) { return 1u << indexOf(library); }

constexpr const char* kLibraryNames[kLibraries] = {"",  "route", "chassis-query", "time-synchronisation client",
                                                   "TLS set-up", "HTTP", "relocation"};

struct Self {
    Group* group = nullptr;
    int64_t depth[kKinds] = {};
    bool runsExit = false;
    // The thread's outermost step moves the exit teardown when it ends.
    bool moveDue = false;
    // Whether the thread's first call looked for the main thread.
    bool lookedForMain = false;
    // Steps refused on this thread so far, by the exit, and for a library a
    // fork left midway.
    uint64_t refusedSteps = 0;
    uint64_t libraryRefusals = 0;
    int32_t lastRefusal = tamsaerr_deviceRemoved;
    int64_t libraryDepth[kLibraries] = {};
};

thread_local Self self;

// What the fork under way on this thread found where it stopped waiting,
// for its parent's debug line and its child.
struct ForkReport {
    int64_t midway = 0;
    unsigned libraries = 0;
};

thread_local ForkReport forkReport;

Group& groupOfThread() {
    if (self.group == nullptr) {
        self.group = &shared->groups[nextGroup.fetch_add(1, std::memory_order_relaxed) % kGroups];
    }
    return *self.group;
}

// The exit of the process begins on this thread, before any exit handler
// runs. Refuses the calls and the first steps that other threads start, and
// lets those under way move the teardown behind what they registered, so
// that it is the first handler to run, however late a library registered
// its clean-up. The wait counts against the second the calls in flight
// get in all.
void exitBegins();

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

bool onMainThread() { return gettid() == getpid(); }

void lookForMainThread() {
    self.lookedForMain = true;
    if (onMainThread()) {
        mainThreadExit.watch();
    }
}

// Kept from the library's load where the main thread loads it, and from
// the main thread's first call where another thread did.
__attribute__((constructor(102))) void watchMainThreadExit() { lookForMainThread(); }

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
    if (!self.lookedForMain) {
        lookForMainThread();
    }
    const bool nested = enter(kCalls);
    if (shared->phase.load() >= kCallsRefused && !self.runsExit && !nested) {
        undo(kCalls);
        return false;
    }
    return true;
}

void enterLibrary(Library library) {
    if (library != Library::none) {
        groupOfThread().inLibrary[indexOf(library)].fetch_add(1);
        ++self.libraryDepth[indexOf(library)];
    }
}

void leaveLibrary(Library library) {
    if (library != Library::none) {
        --self.libraryDepth[indexOf(library)];
        self.group->inLibrary[indexOf(library)].fetch_sub(1);
    }
}

// How deep the thread is in steps, of either length.
int64_t stepDepth() { return self.depth[kSteps] + self.depth[kTransfers]; }

// A step at which a library may register its clean-up counts as due to
// move the teardown before the phase is read, as the exit's start sets the
// phase before it waits for those steps: of the two, at least one sees the
// other. Once exit has begun, other threads start no such step: what it
// registered could run before the teardown. A transfer is not held for a
// fork, which does not wait for it either.
//
// A bounded step is counted by its library before the fork's flag is read,
// as the fork sets the flag before it sums the counts; a step into a
// library that a fork left midway in this process is refused, also on the
// exit's thread.
bool enterStep(bool movesTeardown, bool transfer, Library library) {
    if (library != Library::none && (midwayHere.load() & bitOf(library)) != 0) {
        ++self.libraryRefusals;
        self.lastRefusal = tamsaerr_libLoadFailure;
        return false;
    }
    const std::size_t kind = transfer ? kTransfers : kSteps;
    const Library counted = transfer ? Library::none : library;
    for (;;) {
        const bool nested = stepDepth() > 0;
        enter(kind);
        enterLibrary(counted);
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
            leaveLibrary(counted);
            undo(kind);
        };
        if (nested || self.runsExit) {
            return true;
        }
        const int phase = shared->phase.load();
        if (phase >= kPlatformRefused || (phase >= kCallsRefused && movesTeardown)) {
            undoStep();
            ++self.refusedSteps;
            self.lastRefusal = tamsaerr_deviceRemoved;
            return false;
        }
        if (kind == kTransfers || shared->forking.load() == 0) {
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
bool waitUntil(Clock::time_point until, Poll poll, auto&& done) {
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

int64_t othersInsideSteps() { return othersInside(kSteps) + othersInside(kTransfers); }

// The libraries with bounded steps of other threads under way.
unsigned othersInsideLibraries() {
    unsigned libraries = 0;
    for (std::size_t library = indexOf(Library::none) + 1; library < kLibraries; ++library) {
        int64_t sum = 0;
        for (const Group& group : shared->groups) {
            sum += group.inLibrary[library].load();
        }
        if (sum - self.libraryDepth[library] > 0) {
            libraries |= 1u << library;
        }
    }
    return libraries;
}

// The moment the exit of the process was first seen, this one if none was.
Clock::time_point exitSeen() {
    Clock::rep none = 0;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    return Clock::time_point(Clock::duration(shared->exitSeenAt.compare_exchange_strong(none, now) ? now : none));
}

long long inMilliseconds(Clock::duration duration) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

void exitBegins() {
    self.runsExit = true;
    int open = kOpen;
    shared->phase.compare_exchange_strong(open, kCallsRefused);
    const Clock::time_point seen = exitSeen();
    const auto ownMove = [] { return self.moveDue ? 1 : 0; };
    if (!waitUntil(seen + ExitGate::kPatience, kPoll, [&] { return shared->movesDue.load() <= ownMove(); })) {
        QXSDBG_PRINT(0x1000,
                     "exit: %lld ms passed with steps that register clean-ups still under way (%lld); what they "
                     "register may run before the library's teardown",
                     inMilliseconds(Clock::now() - seen), static_cast<long long>(shared->movesDue.load() - ownMove()));
    }
}

}  // namespace

// Calls are refused from the start of the exit (the main thread's, where it
// is seen, otherwise the teardown's), except those nested in a call in
// flight; steps into platform libraries once the exit's second is over.
ExitGate::Call::Call() noexcept
    : admitted_(enterCall()), refusedBefore_(self.refusedSteps), libraryRefusedBefore_(self.libraryRefusals) {}

bool ExitGate::Call::stepRefused() const noexcept { return self.refusedSteps != refusedBefore_; }

bool ExitGate::Call::libraryRefused() const noexcept { return self.libraryRefusals != libraryRefusedBefore_; }

ExitGate::Call::~Call() {
    if (admitted_) {
        undo(kCalls);
    }
}

ExitGate::Refusals::Refusals() noexcept : before_(self.refusedSteps + self.libraryRefusals) {}

int32_t ExitGate::Refusals::status() const noexcept {
    return self.refusedSteps + self.libraryRefusals != before_ ? self.lastRefusal : 0;
}

ExitGate::PlatformCall::PlatformCall(Teardown teardown, Library library) noexcept
    : admitted_(enterStep(teardown == Teardown::moves, false, library)), library_(library) {}

ExitGate::PlatformCall::PlatformCall(FirstSteps& binding, Length length) noexcept
    : binding_(&binding), library_(binding.library_) {
    const bool first = !binding.ended_.load();
    transfer_ = length == Length::transfer && !first;
    admitted_ = enterStep(first, transfer_, library_);
}

// The teardown's move comes while the step is still counted, so that
// neither a fork nor the exit's wait finds it half done.
ExitGate::PlatformCall::~PlatformCall() {
    if (!admitted_) {
        return;
    }
    if (self.moveDue && stepDepth() == 1) {
        ExitTeardown::renew();
        self.moveDue = false;
        shared->movesDue.fetch_sub(1);
    }
    if (binding_ != nullptr) {
        binding_->ended_.store(true);
    }
    leaveLibrary(transfer_ ? Library::none : library_);
    undo(transfer_ ? kTransfers : kSteps);
}

// One deadline for the two waits: the calls' second is over for their
// steps too.
bool ExitGate::close(std::chrono::milliseconds patience) noexcept {
    self.runsExit = true;
    shared->phase.store(kCallsRefused);
    const Clock::time_point seen = exitSeen();
    const Clock::time_point until = seen + patience;
    const bool callsLeft = waitUntil(until, kPoll, [] { return othersInside(kCalls) <= 0; });
    shared->phase.store(kPlatformRefused);
    const bool stepsLeft = waitUntil(until, kPoll, [] { return othersInsideSteps() <= 0; });
    if (!callsLeft || !stepsLeft) {
        QXSDBG_PRINT(0x1000,
                     "exit: %lld ms passed with calls of other threads still under way (%lld); what they hold is "
                     "left as it is, and their next steps into platform libraries are refused",
                     inMilliseconds(Clock::now() - seen), static_cast<long long>(othersInside(kCalls)));
    }
    return callsLeft && stepsLeft;
}

// Transfers are not waited for: a child never uses its parent's.
void ExitGate::holdStepsForFork(Clock::time_point until) noexcept {
    forkReport = ForkReport{};
    shared->forking.fetch_add(1);
    const auto underWay = [] { return othersInside(kSteps); };
    if (!waitUntil(until, kForkPoll, [&] { return underWay() <= 0; })) {
        forkReport.midway = underWay();
        forkReport.libraries = othersInsideLibraries();
    }
}

// The parent says where the wait ran out, now that no lock of the fork's
// is held.
void ExitGate::releaseStepsAfterFork() noexcept {
    shared->forking.fetch_sub(1);
    if (forkReport.midway > 0) {
        QXSDBG_PRINT(0x1000,
                     "fork: %lld ms passed with steps into platform libraries still under way (%lld); the child may "
                     "find those libraries midway",
                     static_cast<long long>(kPatience.count()), static_cast<long long>(forkReport.midway));
    }
    for (std::size_t library = indexOf(Library::none) + 1; library < kLibraries; ++library) {
        if ((forkReport.libraries & (1u << library)) != 0) {
            QXSDBG_PRINT(0x1000,
                         "fork: the child refuses every step into the %s library, which a step still under way may "
                         "have left midway there",
                         kLibraryNames[library]);
        }
    }
    forkReport = ForkReport{};
}

// Only the forking thread goes on in a child: the counts of the parent's
// other threads are none of the child's. The libraries they were midway in
// stay refused here.
void ExitGate::releaseStepsInChild() noexcept {
    midwayHere.fetch_or(forkReport.libraries);
    forkReport = ForkReport{};
    if (wipedInChildren) {
        return;
    }
    for (Group& group : shared->groups) {
        for (std::atomic<int64_t>& inside : group.inside) {
            inside.store(0);
        }
        for (std::atomic<int64_t>& inside : group.inLibrary) {
            inside.store(0);
        }
    }
    if (self.group != nullptr) {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            self.group->inside[kind].store(self.depth[kind]);
        }
        for (std::size_t library = 0; library < kLibraries; ++library) {
            self.group->inLibrary[library].store(self.libraryDepth[library]);
        }
    }
    shared->movesDue.store(self.moveDue ? 1 : 0);
    shared->phase.store(kOpen);
    shared->forking.store(0);
    shared->exitSeenAt.store(0);
}

Clock::time_point ExitGate::exitDeadline() noexcept { return exitSeen() + kPatience; }

Clock::time_point ExitGate::lockDeadline() noexcept {
    return self.runsExit ? exitDeadline() : Clock::time_point::max();
}

namespace {

// The locks the exit went without, on its thread: texts of the code's own,
// each once.
constexpr std::size_t kLocksNamed = 16;
thread_local const char* locksLeft[kLocksNamed] = {};
thread_local std::size_t locksLeftCount = 0;

}  // namespace

void ExitGate::wentWithout(const char* lock) noexcept {
    for (std::size_t k = 0; k < locksLeftCount; ++k) {
        if (std::strcmp(locksLeft[k], lock) == 0) {
            return;
        }
    }
    if (locksLeftCount < kLocksNamed) {
        locksLeft[locksLeftCount++] = lock;
    }
}

std::string ExitGate::locksWentWithout() {
    std::string names;
    for (std::size_t k = 0; k < locksLeftCount; ++k) {
        names += k == 0 ? locksLeft[k] : std::string(", ") + locksLeft[k];
    }
    return names;
}

std::chrono::milliseconds ExitGate::sinceExitSeen() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitSeen());
}

ExitGate::Library ExitGate::libraryNamed(const char* path) noexcept {
    static constexpr struct {
        const char* file;
        Library library;
    } kFiles[] = {{"libqxmeroapi.so.1", Library::route},      {"libqxvpxi.so.1", Library::chassisQuery},
                  {"libqxtdm_clientapi.so.1", Library::client}, {"libqxsslinit.so.13", Library::tlsSetUp},
                  {"libcurlport.so.13", Library::http},       {"libqxrelocations.so.0", Library::relocation}};
    if (path == nullptr) {
        return Library::none;
    }
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    for (const auto& file : kFiles) {
        if (std::strcmp(name, file.file) == 0) {
            return file.library;
        }
    }
    return Library::none;
}

int32_t ExitGate::lastRefusal() noexcept { return self.lastRefusal; }

}  // namespace qxdynlib
