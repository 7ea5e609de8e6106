// What the process's exit still lets into the library and, from it, into
// the platform libraries it loaded.
//
// The teardown of the sessions left open runs on the thread that calls
// exit() while other threads may be inside calls. Once it has begun, calls
// that other threads start are refused; it waits a bounded time for the
// calls in flight to leave, and from then on their steps into a platform
// library are refused too, since the exit goes on to clean those libraries
// up. The thread that runs the exit is let through throughout: exit
// handlers of the program may still open and use sessions.
//
// Calls are counted per thread group on cache lines of their own, so that
// threads inside calls share no counter with each other in the common case.
#pragma once

#include <chrono>
#include <type_traits>

#include "support/qxerr.h"
#include "tamsa.h"

namespace qxdynlib {

class ExitGate {
public:
    ExitGate() = delete;

    // What a scope below counts: a call into the library, or one step from
    // it into a platform library.
    enum class Kind { call, platformCall };

    // One counted call for as long as it lives, if admitted.
    template <Kind kind>
    class Scope {
    public:
        Scope() noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool admitted() const noexcept { return admitted_; }

    private:
        bool admitted_;
    };

    // A call into the library. Not admitted when the teardown has begun on
    // another thread and the call is not made from inside a call already in
    // flight.
    using Call = Scope<Kind::call>;
    // A step into a platform library. Not admitted once the teardown's wait
    // for the calls in flight is over, on any thread but the exit's.
    using PlatformCall = Scope<Kind::platformCall>;

    // Run by the teardown on the thread of the exit: refuses the calls other
    // threads start, waits up to `patience` for those in flight to leave,
    // then refuses their steps into platform libraries and waits as long
    // again for the steps under way. True when no other thread is left
    // inside a call.
    static bool close(std::chrono::milliseconds patience) noexcept;

    // What a refused step answers: its status, where it has one that holds
    // no error yet, says that the session's process is ending; its result
    // is empty.
    template <class Result, class... Args>
    static Result refused(Args... args) noexcept {
        (markRefused(args), ...);
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }

private:
    static void markRefused(qxerr_Status* status) noexcept {
        if (status != nullptr && status->code >= 0) {
            qxerr_setCode(status, tamsaerr_deviceRemoved);
        }
    }
    template <class T>
    static void markRefused(const T&) noexcept {}
};

}  // namespace qxdynlib
