/*
 * Ties one library session to an object's lifetime; if open throws, the destructor never runs and
 * nothing is closed.
 */
#include "support/mero/ImmediateSession.h"

#include "support/mero/RouteSessionHandle.h"

namespace tamsa::mero {

ImmediateSession::ImmediateSession(qxmeroapi::dynlib::MeroLibInterface* lib)
    : lib(lib),
      handle(RouteSessionHandle::open(lib, &qxmeroapi::dynlib::MeroLibInterface::createImmediateSession)) {}

ImmediateSession::~ImmediateSession() { RouteSessionHandle::close(lib, handle); }

}  // namespace tamsa::mero
