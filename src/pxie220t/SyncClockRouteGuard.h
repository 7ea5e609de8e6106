#pragma once

// What the two undo guards of a sync-clock source change share: the route
// they stand for (a clock source to an internal sync-clock terminal), the
// dismissed flag, and an undo that never throws. A guard that is not
// dismissed when it goes undoes its route change; a failure of that undo is
// dropped with a debug line, so it neither ends the process nor replaces
// the failure that started the undo.

#include <exception>
#include <string>

namespace tamsa::pxie220t {

class RoutingExpert;

// A failed change of the route source to a sync-clock terminal, dropped
// with a debug line; `what` names the change ("removing").
void dropSyncClockRouteFailure(const char* what, const std::string& source, const std::string& syncClockTerminal,
                               const std::exception_ptr& failure) noexcept;

class SyncClockRouteGuard {
public:
    SyncClockRouteGuard(const SyncClockRouteGuard&) = delete;
    SyncClockRouteGuard& operator=(const SyncClockRouteGuard&) = delete;

    // The change stands: nothing is undone.
    void dismiss() noexcept;

protected:
    SyncClockRouteGuard(RoutingExpert& expert, std::string source, std::string syncClockTerminal);
    ~SyncClockRouteGuard();

    using Change = void (RoutingExpert::*)(const std::string& source, const std::string& destination);
    // Unless dismissed, applies `change` to the route; `what` names it in
    // the debug line of a failure.
    void undo(Change change, const char* what) noexcept;

    RoutingExpert& expert;
    const std::string source;
    const std::string syncClockTerminal;

private:
    bool dismissed = false;
};

}  // namespace tamsa::pxie220t
