#pragma once

// The routes that feed one module's sync-clock terminals, known to every
// session of that module in the process, so that a change or a reset by any
// of them replaces or removes the route that feeds a terminal, whichever
// session made it. The route library cannot be asked which route drives a
// terminal, and only the route session that made a route can remove it:
// each route is kept with the routing expert that made it on its immediate
// session. Such a route ends with that session; the expert forgets its
// routes when it goes.

#include <map>
#include <mutex>
#include <string>

namespace tamsa::pxie220t {

class RoutingExpert;

struct ModuleSyncClockRoutes {
    // The record of the module that the route library knows by this device
    // name, ASCII case ignored. Never destroyed, so that a session that
    // ends during the process's exit still finds it.
    static ModuleSyncClockRoutes& of(const std::string& deviceName);

    struct Route {
        RoutingExpert* maker;
        // The names as the route was asked for.
        std::string source;
        std::string destination;
    };

    // Held around every use of `routes` together with the route change or
    // the register change it goes with: a sync-clock change from reading
    // the register to writing it, a reset from the module's reset to the
    // removal of the routes, a route removal by the route operations, and
    // the end of an expert's immediate session. Taken after the
    // privileges of the operation; only the route library is called while
    // it is held.
    std::mutex mutex;
    // By the sync-clock terminal's full name in lower case.
    std::map<std::string, Route> routes;
};

}  // namespace tamsa::pxie220t
