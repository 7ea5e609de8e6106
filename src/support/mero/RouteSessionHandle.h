// What the two route-session owners share: opening a library session with
// a fresh status that throws on failure, and ending it without a status.
#pragma once

#include <cstdint>

#include "support/mero/MeroLibInterface.h"

namespace tamsa::mero {

class RouteSessionHandle {
 public:
  using Create = qxmeroapi_Session (qxmeroapi::dynlib::MeroLibInterface::*)(qxerr_Status*);

  RouteSessionHandle() = delete;
  // The handle from create; the library's error is thrown.
  static uint64_t open(qxmeroapi::dynlib::MeroLibInterface* lib, Create create);
  // destroySession; the library reports nothing.
  static void close(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t handle) noexcept;
};

}  // namespace tamsa::mero
