/*
 * Ties a new sync-clock route to a scope: the constructor connects it, and the destructor hands
 * the base class the opposite operation.
 */
#include "pxie220t/RouteAdditionGuard.h"

#include "pxie220t/RoutingExpert.h"

namespace tamsa::pxie220t {

RouteAdditionGuard::RouteAdditionGuard(RoutingExpert& expert, const std::string& source,
                                       const std::string& syncClockTerminal)
    : SyncClockRouteGuard(expert, source, syncClockTerminal) {
    // If this throws, the destructor below does not run, so no removal is tried.
    expert._ConnectSyncClockRoute(source, syncClockTerminal);
}

RouteAdditionGuard::~RouteAdditionGuard() noexcept { undo(&RoutingExpert::_DisconnectSyncClockRoute, "removing"); }

}  // namespace tamsa::pxie220t
