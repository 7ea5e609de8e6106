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
// them free and what it guards whole. None of it waits beyond the fork's
// second, whatever other threads or processes do: the locks are held only
// for short steps, never across a file lock, a read or a library's load or
// set-up, and each is taken by the fork's deadline; where one was not, the
// child renews it and empties or rebuilds what it guards, and a debug line
// in the parent says so. _Fork() runs no such handler; a child made with it
// from a parent whose threads are inside the library may find one held.
#pragma once

#include <atomic>
#include <chrono>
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
    using Deadline = std::chrono::steady_clock::time_point;
    struct Handlers {
        // Takes the lock by `until`, before the fork; false where it could
        // not, holding none of it then.
        bool (*prepare)(Deadline until);
        // Releases it in the parent, where the prepare took it.
        void (*parent)();
        // Leaves it free in the child, with what it guards the child's own.
        // Where the prepare did not take it, the thread that held it is
        // gone with whatever it was doing: renews it, and empties or
        // rebuilds what it guards.
        void (*child)(bool taken);
    };
    // Given by the owner of each lock when the library is loaded. Before a
    // fork the handlers' prepare runs in the order above, then the steps
    // into platform libraries are held, all of it by one deadline a second
    // away; after it the rest runs in reverse.
    static bool hold(Lock lock, Handlers handlers) noexcept;

    // The handlers are registered twice, under one key.
    //
    // First while the library loads, before any of its locks or
    // process-wide objects exists: a fork that has begun runs only the
    // handlers registered by then, so one registered later, at the first
    // call, would leave a fork made just before that call to run without
    // them, and its child to find the lock that call took, or the object
    // it built, midway.
    //
    // Then again at the first call into the library (ExitGate), for their
    // order. Handlers run before a fork newest first, and the library's
    // should come before those of the libraries it calls, since it calls
    // them holding its locks: a handler of theirs that took its own lock
    // first keeps a thread from giving one of the library's back. A
    // library loaded between the library's load and its first call (one
    // the program loads, or its platform libraries it links) thus comes
    // after the second pair and before the first. The program's own
    // handlers, registered in main() before its first call, come between
    // the two as well, which is the order they need: the program calls the
    // library holding its own locks.
    //
    // A fork does the work once, in the newer pair that it runs: a fork
    // that began before the first call runs the older pair alone. A
    // platform library that registers its handlers after the library's
    // first use still runs them first; the handlers are not moved behind
    // it, since the C library may be between a handler's prepare and its
    // parent and child handlers, which it would then leave out. No order
    // holds a fork beyond its second, though: the locks and the steps are
    // waited for only until the fork's deadline.
    static void registerHandlers() noexcept {
        if (!handlersRegistered_.load(std::memory_order_relaxed)) {
            registerHandlersOnce();
        }
    }
    // Releases both, when the library is unloaded before the process ends.
    static void forgetHandlers() noexcept;

private:
    static void registerHandlersOnce() noexcept;
    static std::atomic<bool> handlersRegistered_;
};

}  // namespace qxdynlib
