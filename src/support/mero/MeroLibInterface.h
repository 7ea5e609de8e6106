// The route-management library as the device sessions see it: for each of
// its 57 entry points, in the order of its name table, a presence test
// has_<name> and a forwarder of the same name.
#pragma once

#include "support/mero/qxmeroapi.h"

namespace qxmeroapi::dynlib {

class MeroLibInterface {
 public:
  MeroLibInterface() = default;
  MeroLibInterface(const MeroLibInterface&) = delete;
  MeroLibInterface& operator=(const MeroLibInterface&) = delete;
  virtual ~MeroLibInterface();

#define QXMEROAPI_ENTRY(name, result, params, args) \
  virtual bool has_##name() const = 0;              \
  virtual result name params = 0;
#include "support/mero/MeroEntryPoints.def"
};

}  // namespace qxmeroapi::dynlib
