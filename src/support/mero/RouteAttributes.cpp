/*
 * Wraps a library attribute object whose setters fetch the constraint or modifier set they need
 * from the handle, then write one value into it. Errors leave through the local status, so no call
 * is followed by a check.
 */
#include "support/mero/RouteAttributes.h"

#include "support/ThrowingStatus.h"

namespace tamsa::mero {

namespace {

qxmeroapi_RouteAttributes create(qxmeroapi::dynlib::MeroLibInterface* lib) {
  qxerr::ThrowingStatus status;
  return lib->RouteAttributes_new(&status);
}

}  // namespace

// When create throws, the constructor does not complete and the destructor does not run.
RouteAttributes::RouteAttributes(qxmeroapi::dynlib::MeroLibInterface* lib) : lib(lib), handle(create(lib)) {}

RouteAttributes::~RouteAttributes() { lib->RouteAttributes_destroy(handle); }

void RouteAttributes::setLifetime(uint32_t lifetime) {
  qxerr::ThrowingStatus status;
  lib->RouteAttributes_setLifetime(handle, lifetime, &status);
}

void RouteAttributes::setBoolConstraint(const char* name, bool value) {
  qxerr::ThrowingStatus status;
  // The getter takes no status, so only the set call can report an error here.
  lib->RouteConstraints_setBoolConstraint(lib->RouteAttributes_getConstraints(handle), name, value, &status);
}

void RouteAttributes::setOptionalStringModifier(const char* name, const char* value) {
  qxerr::ThrowingStatus status;
  lib->RouteModifiers_setStringModifier(lib->RouteAttributes_getOptionalModifiers(handle), name, value, &status);
}

void RouteAttributes::setDestinationRequiredStringModifier(const char* name, const char* value) {
  qxerr::ThrowingStatus status;
  // The set's handle is not kept; the next call asks the library again.
  lib->RouteModifiers_setStringModifier(lib->RouteAttributes_getDestinationRequiredModifiers(handle), name, value,
                                        &status);
}

}  // namespace tamsa::mero
