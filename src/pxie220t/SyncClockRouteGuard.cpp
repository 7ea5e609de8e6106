#include "pxie220t/SyncClockRouteGuard.h"

#include <cinttypes>
#include <exception>
#include <utility>

#include "pxie220t/RoutingExpert.h"
#include "support/Exception.h"
#include "support/qxsdbg.h"

namespace tamsa::pxie220t {

SyncClockRouteGuard::SyncClockRouteGuard(RoutingExpert& expert, std::string source, std::string syncClockTerminal)
    : expert(expert), source(std::move(source)), syncClockTerminal(std::move(syncClockTerminal)) {}

SyncClockRouteGuard::~SyncClockRouteGuard() = default;

void SyncClockRouteGuard::dismiss() noexcept { dismissed = true; }

void SyncClockRouteGuard::undo(Change change, const char* what) noexcept {
    if (dismissed) return;
    try {
        (expert.*change)(source, syncClockTerminal);
    } catch (const qxerr::Exception& failure) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed with %" PRIi32 ": %s", what, source.c_str(),
                     syncClockTerminal.c_str(), failure.code(), failure.what());
    } catch (const std::exception& failure) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed: %s", what, source.c_str(), syncClockTerminal.c_str(),
                     failure.what());
    } catch (...) {
        QXSDBG_PRINT(0x1000, "%s the route %s to %s failed", what, source.c_str(), syncClockTerminal.c_str());
    }
}

}  // namespace tamsa::pxie220t
