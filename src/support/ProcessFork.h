// The library in a process forked from one that uses it.
//
// A child made with fork() or _Fork() has one thread, the forking one, and
// a copy of memory in which the parent's other threads may have been in
// the middle of anything. Two things follow.
//
// What the library keeps for the process it runs in (the calls under way,
// the sessions it registered, the libraries it loaded) is not the child's:
// processId() tells the two apart, and memory mapped with
// mapWipedInChildren() reads as zero again in every child, for the cost of
// a load and whether or not fork handlers ran.
//
// And no lock may come into the child held: around fork() the library
// takes its own process-wide locks, in its lock order, and holds its steps
// into platform libraries (ExitGate), so that the child finds every one of
// them free and what it guards whole. _Fork() runs no such handler; a
// child made with it from a parent whose threads are inside the library
// may find one held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qxdynlib {

class ProcessFork {
public:
    ProcessFork() = delete;

    // Never 0. Differs between a process and every process forked from it
    // or from its children, so that what one of them owns is never taken
    // for another's. A load where the kernel wipes memory in children,
    // otherwise the process id.
    static uint64_t processId() noexcept;

    // Zeroed, page-aligned memory of at least `size` bytes that reads as
    // zero again in every process forked from this one; NULL where the
    // kernel cannot give it. Never unmapped.
    static void* mapWipedInChildren(std::size_t size) noexcept;

    // The library's process-wide locks, in the order in which a thread may
    // take one while it holds another: a session's destructor runs under
    // the registry's lock and may take the later ones, the claims of the
    // 410 terminals come last, and the registry's table is taken alone or
    // under the registry's lock.
    enum class Lock : int {
        registry,
        configurationCache,
        clientLibrary,
        httpLoader,
        reset410,
        terminals410,
        syncClockRoutes220t,
        claims410,
        registryTable,
        count
    };
    struct Handlers {
        void (*prepare)();  // takes the lock, before the fork
        void (*parent)();   // releases it in the parent
        void (*child)();    // leaves it free in the child, with what it guards the child's own
    };
    // Given by the owner of each lock when the library is loaded. Before a
    // fork the handlers' prepare runs in the order above, then the steps
    // into platform libraries are held; after it the rest runs in reverse.
    static bool hold(Lock lock, Handlers handlers) noexcept;


    // Registers the library's fork handlers at the first call into it
    // (ExitGate), once the libraries loaded with the program have
    // registered theirs; the library's own load may already have stepped
    // into a platform library.
    // Handlers run before a fork newest first, and the library's must come
    // before those of the libraries it calls, since it calls them holding
    // its locks: a handler of theirs that took its own lock first could
    // keep a thread from giving one of the library's back. A platform
    // library that registers its own after the library's first use still
    // runs them first; the handlers are not moved behind it, since the C
    // library may be between a handler's prepare and its parent and child
    // handlers, which it would then leave out.
    static void registerHandlers() noexcept {
        if (!handlersRegistered_.load(std::memory_order_relaxed)) {
            registerHandlersOnce();
        }
    }
    // Releases them, when the library is unloaded before the process ends.
    static void forgetHandlers() noexcept;

private:
    static void registerHandlersOnce() noexcept;
    static std::atomic<bool> handlersRegistered_;
};

}  // namespace qxdynlib
