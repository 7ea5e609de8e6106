// One route-library attribute object, owned for the life of the object:
// created with RouteAttributes_new, destroyed exactly once with
// RouteAttributes_destroy, also when a later step throws. Each setter is one
// library call with a fresh status; an error is thrown with the library's
// code and detail unchanged.
#pragma once

#include <cstdint>

#include "support/mero/MeroLibInterface.h"

namespace tamsa::mero {

class RouteAttributes {
 public:
  // Throws the library's status when it cannot create the object; nothing
  // is left to destroy then.
  explicit RouteAttributes(qxmeroapi::dynlib::MeroLibInterface* lib);
  RouteAttributes(const RouteAttributes&) = delete;
  RouteAttributes& operator=(const RouteAttributes&) = delete;
  ~RouteAttributes();

  void setLifetime(uint32_t lifetime);
  // On the constraint set the library hands out for the object.
  void setBoolConstraint(const char* name, bool value);
  // On the optional modifiers.
  void setOptionalStringModifier(const char* name, const char* value);
  // On a destination-required modifier set asked for afresh by this call.
  void setDestinationRequiredStringModifier(const char* name, const char* value);

  qxmeroapi::dynlib::MeroLibInterface* const lib;  // not owned
  const qxmeroapi_RouteAttributes handle;
};

}  // namespace tamsa::mero
