#pragma once

// The first step of a sync-clock source change: the route from the current
// source to the sync-clock terminal is removed when the guard is made, and
// made again when the guard goes undismissed.

#include <string>

#include "pxie220t/SyncClockRouteGuard.h"

namespace tamsa::pxie220t {

class RouteRemovalGuard : public SyncClockRouteGuard {
public:
    // Removes the route now; a failure is thrown and leaves nothing to undo.
    RouteRemovalGuard(RoutingExpert& expert, const std::string& source, const std::string& syncClockTerminal);
    // Never throws (see SyncClockRouteGuard).
    ~RouteRemovalGuard() noexcept;
};

}  // namespace tamsa::pxie220t
