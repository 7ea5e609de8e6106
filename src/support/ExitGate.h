// The one gate between the library and the platform libraries it loads.
//
// Every call into the library passes it, and so does every step from the
// library into a platform library: a call of one of its entry points, and
// loading it, looking a symbol up in it and unloading it. The steps at
// which a library registers its clean-up (a load, its first calls) end by
// moving the exit teardown behind it (ExitTeardown), so that at exit the
// teardown runs before the platform libraries clean up.
//
// The teardown of the sessions left open runs on the thread that calls
// exit() while other threads may be inside calls. The exit the main thread
// makes is seen at its very start, before any exit handler runs, once the
// main thread has loaded or called the library: the calls other threads
// start are refused from then on, and the exit waits for the steps under
// way that move the teardown. An exit made on another thread is seen only
// when the teardown begins. Either way the calls in flight get one second
// in all, counted from what the exit saw first, to leave; from then on
// their steps into a platform library are refused too, since the exit goes
// on to clean those libraries up, and the call fails with
// tamsaerr_deviceRemoved. The thread that runs the exit is let through
// throughout: exit handlers of the program may still open and use sessions.
//
// Around fork() the bounded steps under way are let finish and new ones
// wait (ProcessFork), so that no child inherits a platform library midway
// through a load, a look-up or its own set-up. A transfer, which waits for
// a peer's answer for as long as the peer takes, is neither waited for nor
// held: a child never uses its parent's sessions, so it never touches one.
// The fork waits within its second: where a bounded step outlasts it, the
// child, which may find that library midway, lets no step into it through,
// and a call that needs it fails with tamsaerr_libLoadFailure.
// A child's gate starts open and empty, with fork() or _Fork(): the counts
// are kept on memory that every child sees zeroed.
//
// Where a wait runs out, a debug line says so: only then may what it would
// have prevented follow.
//
// Calls are counted per thread group on cache lines of their own, so that
// threads inside calls share no counter with each other in the common case.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

#include "support/qxerr.h"
#include "tamsa.h"

namespace qxdynlib {

class ExitGate {
public:
    ExitGate() = delete;

    // The platform libraries, for the steps into them; the gate counts up
    // to the last.
    enum class Library : int { none, route, chassisQuery, client, tlsSetUp, http, relocation };
    // The one a file loads, by the last component of its name; none for
    // any other.
    static Library libraryNamed(const char* path) noexcept;

    // A call into the library for as long as it lives, if admitted: not
    // when the teardown has begun on another thread and the call is not
    // made from inside a call already in flight.
    class Call {
    public:
        Call() noexcept;
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool admitted() const noexcept { return admitted_; }
        // Whether a step into a platform library that this thread tried
        // since the call began was refused: the call's failure is then the
        // exit's doing, whatever the step's answer made of it.
        bool stepRefused() const noexcept;
        // Whether one was refused since the call began because a fork left
        // its library midway: this process was forked, or descends from one
        // forked, while a bounded step into it outlasted the fork's wait.
        bool libraryRefused() const noexcept;

    private:
        bool admitted_;
        uint64_t refusedBefore_;
        uint64_t libraryRefusedBefore_;
    };

    // The steps into platform libraries refused on this thread while it
    // lives, for the exit or for a library a fork left midway: a piece of
    // work that goes on past one, as without that library, can tell that
    // what it made lacks what the library would have told.
    class Refusals {
    public:
        Refusals() noexcept;
        // 0 while none was refused; otherwise the status of the last
        // refused step (tamsaerr_deviceRemoved or tamsaerr_libLoadFailure).
        int32_t status() const noexcept;

    private:
        uint64_t before_;
    };

    // Kept by a binding of a platform library, for as long as the library
    // stays loaded for it: the library may build what it cleans up at exit
    // at its first call, so the steps through the binding that begin before
    // one has ended move the exit teardown when they end.
    class FirstSteps {
    public:
        FirstSteps() noexcept = default;
        explicit FirstSteps(Library library) noexcept : library_(library) {}

    private:
        friend class ExitGate;
        std::atomic<bool> ended_{false};
        const Library library_ = Library::none;
    };

    // A step into a platform library for as long as it lives, if admitted:
    // not once the teardown's wait for the calls in flight is over, on any
    // thread but the exit's, and not once the exit has begun on another
    // thread where the step moves the teardown (a load, an unload, a
    // binding's first calls), since what the library registers then could
    // run before the teardown. A bounded step waits while a fork is under
    // way. A step made inside another one passes.
    class PlatformCall {
    public:
        // What the step's end does with the exit teardown: a load, which
        // runs the library's constructors, and an unload, which frees the
        // places of its handlers, move it; a look-up leaves it.
        enum class Teardown { stays, moves };
        // How long it may take: a bounded step ends on its own at once; a
        // transfer waits for a peer's answer.
        enum class Length { bounded, transfer };
        explicit PlatformCall(Teardown teardown = Teardown::stays, Library library = Library::none) noexcept;
        // A call of an entry point through a binding. Its first calls are
        // bounded whatever `length` says: they hold the library's set-up.
        explicit PlatformCall(FirstSteps& binding, Length length = Length::bounded) noexcept;
        ~PlatformCall();
        PlatformCall(const PlatformCall&) = delete;
        PlatformCall& operator=(const PlatformCall&) = delete;
        bool admitted() const noexcept { return admitted_; }

    private:
        bool admitted_;
        bool transfer_ = false;
        FirstSteps* binding_ = nullptr;
        Library library_ = Library::none;
    };

    // How long the calls in flight at an exit get in all, and how long a
    // fork waits for the bounded steps under way.
    static constexpr std::chrono::milliseconds kPatience{1000};

    // Run by the teardown on the thread of the exit: refuses the calls other
    // threads start and waits for those in flight to leave, then refuses
    // their steps into platform libraries, for `patience` in all from the
    // exit's start where the main thread's exit was seen, otherwise from
    // now. True when no other thread is left inside a call or a step.
    static bool close(std::chrono::milliseconds patience) noexcept;

    // The moment the exit's second ends, counted from what the exit saw
    // first: what the teardown waits for after close() waits no longer.
    static std::chrono::steady_clock::time_point exitDeadline() noexcept;

    // By when this thread takes a lock that other threads' calls may hold:
    // exitDeadline() on the thread that runs the exit, for every lock of
    // its ending, the teardown's own and those of the destructors it runs;
    // no bound on any other.
    static std::chrono::steady_clock::time_point lockDeadline() noexcept;
    // Notes a lock that the exit went without by then, by its name; what it
    // guards was left as it is. On the exit's thread only.
    static void wentWithout(const char* lock) noexcept;
    // The locks noted so far, comma-separated, for the teardown's debug
    // line; empty where none.
    static std::string locksWentWithout();
    // How long ago the exit was first seen.
    static std::chrono::milliseconds sinceExitSeen() noexcept;

    // Around a fork (ProcessFork): lets the bounded steps under way finish,
    // until the fork's second ends, while new ones wait; then lets them go
    // on.
    static void holdStepsForFork(std::chrono::steady_clock::time_point until) noexcept;
    static void releaseStepsAfterFork() noexcept;
    static void releaseStepsInChild() noexcept;

    // What a refused step answers: its status, where it has one that holds
    // no error yet, says why (the session's process is ending, or its
    // library was left midway by a fork); its result is empty.
    template <class Result, class... Args>
    static Result refused(Args... args) noexcept {
        (markRefused(args), ...);
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }

private:
    // The status of this thread's last refused step.
    static int32_t lastRefusal() noexcept;
    static void markRefused(qxerr_Status* status) noexcept {
        if (status != nullptr && status->code >= 0) {
            qxerr_setCode(status, lastRefusal());
        }
    }
    template <class T>
    static void markRefused(const T&) noexcept {}
};

}  // namespace qxdynlib
