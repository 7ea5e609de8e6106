#include "support/ProcessFork.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "support/ExitGate.h"

// The registration behind pthread_atfork, which gives the handle of the
// library that calls it: the one that __cxa_finalize releases them by.
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void* owner);

namespace qxdynlib {

namespace {

constexpr std::size_t kLocks = static_cast<std::size_t>(ProcessFork::Lock::count);

// Filled while the library loads, before any thread can fork.
constinit ProcessFork::Handlers holds[kLocks] = {};

void prepareFork() {
    for (const ProcessFork::Handlers& handlers : holds) {
        if (handlers.prepare != nullptr) {
            handlers.prepare();
        }
    }
    ExitGate::holdStepsForFork();
}

void afterForkInParent() {
    ExitGate::releaseStepsAfterFork();
    for (std::size_t k = kLocks; k-- > 0;) {
        if (holds[k].parent != nullptr) {
            holds[k].parent();
        }
    }
}

void afterForkInChild() {
    ExitGate::releaseStepsInChild();
    for (std::size_t k = kLocks; k-- > 0;) {
        if (holds[k].child != nullptr) {
            holds[k].child();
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

__attribute__((constructor(101))) void setUp() {
    idHere = static_cast<std::atomic<uint64_t>*>(ProcessFork::mapWipedInChildren(sizeof(std::atomic<uint64_t>)));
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
        __register_atfork(prepareFork, afterForkInParent, afterForkInChild, &handlersKey);
    }
}

void ProcessFork::forgetHandlers() noexcept {
    if (handlersRegistered_.load()) {
        abi::__cxa_finalize(&handlersKey);
    }
}

bool ProcessFork::hold(Lock lock, Handlers handlers) noexcept {
    holds[static_cast<std::size_t>(lock)] = handlers;
    return true;
}

}  // namespace qxdynlib
