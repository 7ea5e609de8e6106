// An ordinary route-library session, owned for the life of the object:
// created with createSession, ended exactly once with destroySession.
#pragma once

#include <cstdint>

#include "support/mero/MeroLibInterface.h"

namespace tamsa::mero {

class Session {
 public:
  // Throws qxerr::Exception with the library's code and detail when the
  // library cannot create the session; nothing is left to end then.
  explicit Session(qxmeroapi::dynlib::MeroLibInterface* lib);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  virtual ~Session();

  qxmeroapi::dynlib::MeroLibInterface* const lib;  // not owned; outlives the session
  const uint64_t handle;
};

}  // namespace tamsa::mero
