/*
 * Binds a library route to an object, so that a failed shared allocation also ends in the
 * destructor's destroyRoute call.
 */
#include "support/mero/Route.h"

#include <cinttypes>

#include "support/qxerr.h"
#include "support/qxsdbg.h"

namespace tamsa::mero {

Route::Route(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t session, uint32_t routeId) noexcept
    : lib(lib), session(session), routeId(routeId) {}

std::shared_ptr<Route> Route::makeShared(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t session,
                                         uint32_t routeId) {
  try {
    return std::make_shared<Route>(lib, session, routeId);
  } catch (...) {
    // The constructor is noexcept, so a throw means no Route was built; this local's destructor
    // releases the route instead.
    Route release(lib, session, routeId);
    throw;
  }
}

Route::~Route() {
  qxerr_Status status = QXERR_STATUS_INIT;
  lib->destroyRoute(session, routeId, &status);
  if (status.code < 0) {
    QXSDBG_PRINT(0x1000, "destroyRoute of route %" PRIu32 " on session %" PRIu64 " failed with %" PRIi32 ": %s",
                 routeId, session, status.code, status.json != nullptr ? status.json : "");
  }
  // Has to follow the debug line, which still reads status.json.
  if (status.capacity != 0) status.reallocJson(&status, 0);
}

}  // namespace tamsa::mero
