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
// across short steps, never across a file lock, a read or a library's load
// or set-up, and each is taken by the fork's deadline; where one was not, the
// child renews it and empties or rebuilds what it guards, and a debug line
// in the parent says so. _Fork(), vfork(), clone() and the fork system call
// run no such handler; a child made with one of them from a parent whose
// threads are inside the library may find one held.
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
    // under the registry's lock. The last takes no lock: it counts the
    // fork in the parent, and drops the configuration folder's descriptors
    // first thing in the child (FilesKeptFromChildren).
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
        folderFiles,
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
    // away, on the monotonic clock; after it the rest runs in reverse. A
    // fork made inside a fork handler while another fork holds them runs
    // none of it: the outer fork's hold covers it, and its child renews
    // every lock as any child does. One made inside a handler that runs
    // before the library's (registered after them) finds nothing held yet:
    // it holds them by a second of its own, and the outer fork by its own
    // after it.
    static bool hold(Lock lock, Handlers handlers) noexcept;

    // The handlers are registered twice, under one key, and a fork runs
    // their work once, in the newer pair it runs.
    //
    // Once as the library loads, before any of its locks or process-wide
    // objects exists: a fork that has begun runs only the handlers
    // registered by then, so a fork made just before the first call would
    // otherwise run none while that call takes its first lock or builds an
    // object, and the child would find it held or midway.
    //
    // And again at the first call into the library (ExitGate), for their
    // order, which every later fork keeps. Handlers run before a fork newest
    // first, and the library's must come before those of the libraries it
    // calls, since it calls them holding its locks: a handler of theirs that
    // took its own lock first keeps a thread from giving one of the
    // library's back. At the first call, the libraries loaded with the
    // program (a library preloaded beside it, one the program links) have
    // registered theirs, which may initialise after the library does.
    //
    // A fork that begins before the first call runs the older pair alone,
    // after those libraries' handlers. A handler the program registers
    // between the library's load and its first call runs after the newer
    // pair, as it did when there was only that one: the wrong order for one
    // that takes a lock the program holds while it calls the library. A
    // platform library that registers
    // its handlers after the library's first use runs them first too; the
    // handlers are not moved behind it, since the C library may be between
    // a handler's prepare and its parent and child handlers, which it would
    // then leave out. Neither order holds a fork beyond its second: the
    // locks and the steps are waited for only until the fork's deadline,
    // and the child renews a lock not taken, or refuses a library left
    // midway.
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
