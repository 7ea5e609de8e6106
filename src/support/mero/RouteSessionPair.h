// The timing card's pair of route sessions: the immediate session first,
// the ordinary one second. Members go in reverse order, so the ordinary
// session is ended before the immediate one; when the ordinary session
// cannot be created, the immediate one is ended before the error leaves.
#pragma once

#include <memory>

#include "support/mero/ImmediateSession.h"
#include "support/mero/Session.h"

namespace tamsa::mero {

class RouteSessionPair {
 public:
  explicit RouteSessionPair(qxmeroapi::dynlib::MeroLibInterface* lib);
  RouteSessionPair(const RouteSessionPair&) = delete;
  RouteSessionPair& operator=(const RouteSessionPair&) = delete;

  // Builds a complete new pair, installs it, then ends the old pair
  // (ordinary session, then immediate). When building fails, the old pair
  // stays installed and the error is thrown.
  static void replace(std::unique_ptr<RouteSessionPair>& current, qxmeroapi::dynlib::MeroLibInterface* lib);

  ImmediateSession immediate;
  Session normal;
};

}  // namespace tamsa::mero
