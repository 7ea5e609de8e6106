#include "pxi410/TerminalSession.h"

#include <chrono>
#include <exception>
#include <thread>

#include "support/ThrowingStatus.h"
#include "support/qxsdbg.h"

namespace tamsa::pxi410 {

namespace {

// Room for the output's route and one more.
constexpr size_t kRoutesReserved = 2;
// How long a level-0 event at time 0 takes to reach the output.
constexpr std::chrono::milliseconds kSettle(10);

}  // namespace

TerminalSession::TerminalSession() { routes.reserve(kRoutesReserved); }

TerminalSession::~TerminalSession()
{
    // In order: the vector's own destruction leaves the order open.
    for (std::shared_ptr<mero::Route>& route : routes) {
        route.reset();
    }
    terminal.reset();
}

void TerminalSession::reserveRoutes()
{
    for (const std::shared_ptr<mero::Route>& route : routes) {
        qxerr::ThrowingStatus status;
        route->lib->reserveRoute(route->session, route->routeId, &status);
    }
}

void TerminalSession::programRoutes()
{
    for (const std::shared_ptr<mero::Route>& route : routes) {
        qxerr::ThrowingStatus status;
        route->lib->programRoute(route->session, route->routeId, &status);
    }
}

void TerminalSession::stopIgnoringFailures() noexcept
{
    try {
        stop();
    } catch (const std::exception& e) {
        QXSDBG_PRINT(0x1000, "stopping a terminal sub-session failed: %s", e.what());
    } catch (...) {
        QXSDBG_PRINT(0x1000, "stopping a terminal sub-session failed");
    }
}

void TerminalSession::stopOutput(void (TerminalInterface::*clear)())
{
    if (!active) {
        return;
    }
    try {
        ((*terminal).*clear)();
        terminal->createFutureTimeEvent(0, 0);
        std::this_thread::sleep_for(kSettle);
    } catch (...) {
        // The first failure is the one reported; should the output not go
        // off either, the sub-session stays active.
        try {
            terminal->disableFutureTimeEvent();
            active = false;
        } catch (...) {
        }
        throw;
    }
    terminal->disableFutureTimeEvent();
    active = false;
}

}  // namespace tamsa::pxi410
