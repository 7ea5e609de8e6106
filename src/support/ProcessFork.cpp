#include "support/ProcessFork.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "support/ExitGate.h"
#include "support/qxsdbg.h"

// The registration behind pthread_atfork, which gives the handle of the
// library that calls it: the one that __cxa_finalize releases them by.
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void* owner);

namespace qxdynlib {

namespace {

constexpr std::size_t kLocks = static_cast<std::size_t>(ProcessFork::Lock::count);

constexpr const char* kLockNames[kLocks] = {"registry",
                                            "configuration cache",
                                            "client library",
                                            "HTTP loader",
                                            "410 reset",
                                            "410 terminals",
                                            "220T sync-clock routes",
                                            "410 claims",
                                            "registry table",
                                            "configuration folder's files"};

// Filled while the library loads, after the handlers are registered: a
// fork in between takes the locks made so far.
constinit ProcessFork::Handlers holds[kLocks] = {};
constinit std::atomic<bool> present[kLocks] = {};

// The forks under way on this thread. A fork may be made inside a handler
// of another (the program's, or that of a library that forks): only the
// outermost takes the locks and holds the steps, by one deadline, in the
// registration whose prepare runs first, the newer; and only that
// registration's parent or child handler of that same fork gives them
// back. A fork nested in it neither takes nor gives back anything. Two
// threads may fork at once.
enum Registration : int { kAtLoad, kAtFirstCall, kRegistrations };
struct Forks {
    // Prepares run by each registration whose parent or child handler has
    // not run yet.
    int depth[kRegistrations] = {};
    // The registration that does the outermost fork's work.
    int owner = kRegistrations;
    // Whether the outermost fork holds the locks and the steps in this
    // process: not in the child of a fork nested in it, which renewed them.
    bool holding = false;
    bool taken[kLocks] = {};
};
thread_local Forks forks;

template <int registration>
void prepareFork() {
    const bool outermost = forks.depth[kAtLoad] + forks.depth[kAtFirstCall] == 0;
    ++forks.depth[registration];
    if (!outermost) {
        return;
    }
    forks.owner = registration;
    forks.holding = true;
    const ProcessFork::Deadline until = std::chrono::steady_clock::now() + ExitGate::kPatience;
    for (std::size_t k = 0; k < kLocks; ++k) {
        forks.taken[k] = present[k].load(std::memory_order_acquire) && holds[k].prepare(until);
    }
    ExitGate::holdStepsForFork(until);
}

// True where the handler ends the outermost fork's work here: the owner's,
// for that fork itself, or in the child of a fork nested in it.
template <int registration>
bool endsTheHold(bool inChild) {
    --forks.depth[registration];
    if (registration != forks.owner) {
        return false;
    }
    const bool itsOwn = forks.depth[registration] == 0;
    if (itsOwn) {
        forks.owner = kRegistrations;
    }
    if (!forks.holding || !(itsOwn || inChild)) {
        return false;
    }
    forks.holding = false;
    return true;
}

// Says which locks the fork went without, once every lock it took is given
// back.
template <int registration>
void afterForkInParent() {
    if (!endsTheHold<registration>(false)) {
        return;
    }
    ExitGate::releaseStepsAfterFork();
    std::string without;
    for (std::size_t k = kLocks; k-- > 0;) {
        if (!present[k].load(std::memory_order_acquire)) {
            continue;
        }
        if (forks.taken[k]) {
            holds[k].parent();
        } else {
            without += without.empty() ? kLockNames[k] : std::string(", ") + kLockNames[k];
        }
    }
    if (!without.empty()) {
        QXSDBG_PRINT(0x1000,
                     "fork: %lld ms passed with locks of the library still held by other threads (%s); the child "
                     "renews them and what they guard",
                     static_cast<long long>(ExitGate::kPatience.count()), without.c_str());
    }
}

// In the child of a fork nested in the outermost one, the locks are
// renewed at once: the child has one thread, which may use the library
// inside the handler, and the outer fork, should it go on here, then holds
// nothing of this process's.
template <int registration>
void afterForkInChild() {
    if (!endsTheHold<registration>(true)) {
        return;
    }
    ExitGate::releaseStepsInChild();
    for (std::size_t k = kLocks; k-- > 0;) {
        if (present[k].load(std::memory_order_acquire)) {
            holds[k].child(forks.taken[k]);
        }
    }
}

// The handlers are registered under this key where a library would give
// its own handle, so that __cxa_finalize with the key releases exactly
// them.
char handlersKey;

// The id of this process, on memory every child sees zeroed; NULL where
// there is none, and the process id stands in.
std::atomic<uint64_t>* idHere = nullptr;
// The id of this process, or of the nearest ancestor that took one, on
// memory that children inherit: a child's id is one more, so that it
// differs from every id that the memory it inherited can hold.
std::atomic<uint64_t> idInherited{0};

// Before every other constructor of the library, which builds its locks
// and process-wide objects.
__attribute__((constructor(101))) void setUp() {
    idHere = static_cast<std::atomic<uint64_t>*>(ProcessFork::mapWipedInChildren(sizeof(std::atomic<uint64_t>)));
    __register_atfork(prepareFork<kAtLoad>, afterForkInParent<kAtLoad>, afterForkInChild<kAtLoad>, &handlersKey);
}

uint64_t takeId() noexcept {
    uint64_t id = 0;
    const uint64_t next = idInherited.load() + 1;
    // Threads of a new child may ask at once: they agree on the first.
    if (idHere->compare_exchange_strong(id, next)) {
        idInherited.store(next);
        return next;
    }
    return id;
}

}  // namespace

uint64_t ProcessFork::processId() noexcept {
    if (idHere == nullptr) {
        return static_cast<uint64_t>(getpid());
    }
    const uint64_t id = idHere->load(std::memory_order_relaxed);
    return id != 0 ? id : takeId();
}

void* ProcessFork::mapWipedInChildren(std::size_t size) noexcept {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t length = page > 0 ? (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                                              static_cast<std::size_t>(page)
                                        : size;
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    if (madvise(memory, length, MADV_WIPEONFORK) != 0) {
        munmap(memory, length);
        return nullptr;
    }
    return memory;
}

constinit std::atomic<bool> ProcessFork::handlersRegistered_{false};

void ProcessFork::registerHandlersOnce() noexcept {
    bool none = false;
    if (handlersRegistered_.compare_exchange_strong(none, true)) {
        __register_atfork(prepareFork<kAtFirstCall>, afterForkInParent<kAtFirstCall>, afterForkInChild<kAtFirstCall>,
                          &handlersKey);
    }
}

void ProcessFork::forgetHandlers() noexcept { abi::__cxa_finalize(&handlersKey); }

bool ProcessFork::hold(Lock lock, Handlers handlers) noexcept {
    holds[static_cast<std::size_t>(lock)] = handlers;
    present[static_cast<std::size_t>(lock)].store(true, std::memory_order_release);
    return true;
}

}  // namespace qxdynlib
