// An immediate route-library session: its routes are in effect once
// calculated and are removed with the immediate-route entry points.
// Created with createImmediateSession, ended exactly once with
// destroySession.
#pragma once

#include <cstdint>

#include "support/mero/MeroLibInterface.h"

namespace tamsa::mero {

class ImmediateSession {
 public:
  // Throws qxerr::Exception with the library's code and detail on failure.
  explicit ImmediateSession(qxmeroapi::dynlib::MeroLibInterface* lib);
  ImmediateSession(const ImmediateSession&) = delete;
  ImmediateSession& operator=(const ImmediateSession&) = delete;
  virtual ~ImmediateSession();

  qxmeroapi::dynlib::MeroLibInterface* const lib;  // not owned; outlives the session
  const uint64_t handle;
};

}  // namespace tamsa::mero
