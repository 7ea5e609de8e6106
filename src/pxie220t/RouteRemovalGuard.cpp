/*
 * Takes a sync-clock route away for the length of a scope: the constructor disconnects it, and the
 * destructor hands the base class the reconnecting operation.
 */
#include "pxie220t/RouteRemovalGuard.h"

#include "pxie220t/RoutingExpert.h"

namespace tamsa::pxie220t {

RouteRemovalGuard::RouteRemovalGuard(RoutingExpert& expert, const std::string& source,
                                     const std::string& syncClockTerminal)
    : SyncClockRouteGuard(expert, source, syncClockTerminal) {
    // If this throws, the destructor below does not run, so nothing is connected again.
    expert._DisconnectSyncClockRoute(source, syncClockTerminal);
}

RouteRemovalGuard::~RouteRemovalGuard() noexcept { undo(&RoutingExpert::_ConnectSyncClockRoute, "making again"); }

}  // namespace tamsa::pxie220t
