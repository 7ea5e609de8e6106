#include "support/mero/RouteSessionPair.h"

#include <utility>

namespace tamsa::mero {

RouteSessionPair::RouteSessionPair(qxmeroapi::dynlib::MeroLibInterface* lib) : immediate(lib), normal(lib) {}

void RouteSessionPair::replace(std::unique_ptr<RouteSessionPair>& current, qxmeroapi::dynlib::MeroLibInterface* lib) {
  auto fresh = std::make_unique<RouteSessionPair>(lib);
  std::swap(current, fresh);
  // fresh now holds the old pair, which goes here.
}

}  // namespace tamsa::mero
