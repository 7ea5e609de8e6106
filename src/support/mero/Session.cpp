/*
 * Opens a route session while the members are initialised and closes it in the destructor through
 * the same library pointer.
 */
#include "support/mero/Session.h"

#include "support/mero/RouteSessionHandle.h"

namespace tamsa::mero {

Session::Session(qxmeroapi::dynlib::MeroLibInterface* lib)
    : lib(lib), handle(RouteSessionHandle::open(lib, &qxmeroapi::dynlib::MeroLibInterface::createSession)) {}

Session::~Session() { RouteSessionHandle::close(lib, handle); }

}  // namespace tamsa::mero
