/*
 * Undoes one sync-clock route change on scope failure and logs what cannot be undone. A guard
 * keeps its own copies of both terminal names, and undo applies a RoutingExpert method to them
 * unless dismiss came first. A failure of that method is caught and passed to
 * dropSyncClockRouteFailure, which turns it into a debug line.
 */
#include "pxie220t/SyncClockRouteGuard.h"

#include <cinttypes>
#include <exception>
#include <utility>

#include "pxie220t/RoutingExpert.h"
#include "support/Exception.h"
#include "support/qxsdbg.h"

namespace tamsa::pxie220t {

void dropSyncClockRouteFailure(const char* what, const std::string& source, const std::string& syncClockTerminal,
                               const std::exception_ptr& failure) noexcept {
    // Rethrowing recovers the type for the handlers below. The pointer must not be null, which
    // std::rethrow_exception requires.
    try {
        std::rethrow_exception(failure);
    } catch (const qxerr::Exception& dropped) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed with %" PRIi32 ": %s", what, source.c_str(),
                     syncClockTerminal.c_str(), dropped.code(), dropped.what());
    } catch (const std::exception& dropped) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed: %s", what, source.c_str(), syncClockTerminal.c_str(),
                     dropped.what());
    } catch (...) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed", what, source.c_str(), syncClockTerminal.c_str());
    }
}

SyncClockRouteGuard::SyncClockRouteGuard(RoutingExpert& expert, std::string source, std::string syncClockTerminal)
    : expert(expert), source(std::move(source)), syncClockTerminal(std::move(syncClockTerminal)) {}

SyncClockRouteGuard::~SyncClockRouteGuard() = default;

void SyncClockRouteGuard::dismiss() noexcept { dismissed = true; }

void SyncClockRouteGuard::undo(Change change, const char* what) noexcept {
    if (dismissed) return;
    // No lock is taken here: the sync-clock routes' lock that the route methods need must outlive
    // the guard.
    try {
        (expert.*change)(source, syncClockTerminal);
    } catch (...) {
        dropSyncClockRouteFailure(what, source, syncClockTerminal, std::current_exception());
    }
}

}  // namespace tamsa::pxie220t
