// The scope guard that turns an error left in a device-access status
// record into the library's exception, and the conversion it uses.
#pragma once

#include "support/qxerr.h"
#include "support/qxkore/tStatus.h"

// Copies the code and the site of `source` into `destination` by the
// replacement rule of qxerr_setCode; the site goes into the JSON as
// "file", "line" and "component". False only when a member did not fit.
extern "C" bool qxerr_mergeKoreStatus(const nQXKORES100::tStatus* source, qxerr_Status* destination);

namespace qxerr {

// Declared on the stack around calls of the device-access layer; at the
// end of its scope an error code is thrown as qxerr::Exception unless the
// scope is left by another exception. Warnings are dropped.
class ThrowingKoreStatus : public nQXKORES100::tStatus {
 public:
  ThrowingKoreStatus() noexcept;
  ThrowingKoreStatus(const ThrowingKoreStatus&) = delete;
  ThrowingKoreStatus& operator=(const ThrowingKoreStatus&) = delete;
  ~ThrowingKoreStatus() noexcept(false);

 private:
  int uncaughtAtConstruction_;
};

}  // namespace qxerr
