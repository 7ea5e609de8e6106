#pragma once
#include "support/qxerr.h"

namespace qxerr {

// A status record for C-level calls that turns an error left in it into a
// thrown qxerr::Exception at the end of its scope, unless the scope is left
// by another exception. Warnings are dropped.
class ThrowingStatus : public qxerr_Status {
 public:
  ThrowingStatus() noexcept;
  ThrowingStatus(const ThrowingStatus&) = delete;
  ThrowingStatus& operator=(const ThrowingStatus&) = delete;
  ~ThrowingStatus() noexcept(false);

 private:
  int uncaughtAtConstruction_;
};

}  // namespace qxerr
