// A route calculated on an ordinary session, owned for the life of the
// object: destroyRoute runs exactly once when it goes, whatever the
// library answers. Held by shared pointer (a terminal output's list) or by
// a single owning pointer.
#pragma once

#include <cstdint>
#include <memory>

#include "support/mero/MeroLibInterface.h"

namespace tamsa::mero {

class Route {
 public:
  // Takes over a route that calculateRoute returned; calls nothing.
  Route(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t session, uint32_t routeId) noexcept;
  // The same under a shared pointer at once; when that cannot be made, the
  // route is released in the library before the failure propagates.
  static std::shared_ptr<Route> makeShared(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t session,
                                           uint32_t routeId);
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;
  // destroyRoute with a fresh status; a failure is dropped with a debug
  // line, also while an exception unwinds. Never throws.
  ~Route();

  qxmeroapi::dynlib::MeroLibInterface* const lib;  // not owned
  const uint64_t session;
  const uint32_t routeId;
};

}  // namespace tamsa::mero
