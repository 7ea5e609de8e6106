#pragma once

// The second step of a sync-clock source change: the route from the new
// source to the sync-clock terminal is made when the guard is made, and
// removed again when the guard goes undismissed.

#include <string>

#include "pxie220t/SyncClockRouteGuard.h"

namespace tamsa::pxie220t {

class RouteAdditionGuard : public SyncClockRouteGuard {
public:
    // Makes the route now; a failure is thrown and leaves nothing to undo.
    RouteAdditionGuard(RoutingExpert& expert, const std::string& source, const std::string& syncClockTerminal);
    // Never throws (see SyncClockRouteGuard).
    ~RouteAdditionGuard() noexcept;
};

}  // namespace tamsa::pxie220t
