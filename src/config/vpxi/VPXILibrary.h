// The PXI chassis-query library as the item classes see it: one operation
// per entry point, in the order of the library's name table, each taking
// the entry point's arguments and returning its result.
#pragma once

#include "config/vpxi/qxvpxi.h"

namespace qxvpxi {

class VPXILibrary {
 public:
  VPXILibrary() = default;
  VPXILibrary(const VPXILibrary&) = delete;
  VPXILibrary& operator=(const VPXILibrary&) = delete;
  virtual ~VPXILibrary();

#define QXVPXI_LIBRARY_SLOT(name, result, params, args) virtual result name params = 0;
  QXVPXI_ENTRY_POINTS(QXVPXI_LIBRARY_SLOT)
#undef QXVPXI_LIBRARY_SLOT
};

}  // namespace qxvpxi
