/*
 * Opens a session with whichever create function the owner passes, and ends it.
 */
#include "support/mero/RouteSessionHandle.h"

#include "support/ThrowingStatus.h"

namespace tamsa::mero {

uint64_t RouteSessionHandle::open(qxmeroapi::dynlib::MeroLibInterface* lib, Create create) {
  qxerr::ThrowingStatus status;
  // The member pointer still dispatches virtually, to the override in lib.
  return (lib->*create)(&status);
}

void RouteSessionHandle::close(qxmeroapi::dynlib::MeroLibInterface* lib, uint64_t handle) noexcept {
  lib->destroySession(handle);
}

}  // namespace tamsa::mero
