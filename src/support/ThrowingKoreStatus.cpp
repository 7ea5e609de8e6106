/*
 * Moves the code and site of a device-access record into a qxerr record, and throws the result
 * when a guard leaves its scope. The guard is itself the record the calls write to, so its
 * destructor hands itself to the merge. The merge passes on any nonzero code, while the guard acts
 * only on negative ones.
 */
#include "support/ThrowingKoreStatus.h"

#include <exception>

#include "support/Exception.h"
#include "support/lumo.h"

extern "C" bool qxerr_mergeKoreStatus(const nQXKORES100::tStatus* source, qxerr_Status* destination) {
  if (source->code == 0) return true;
  // A destination that refuses the code keeps its own detail, so no site members are added.
  if (!qxerr_setCode(destination, static_cast<int32_t>(source->code))) return true;
  if (!source->isExtended()) return true;

  bool fitted = true;
  if (source->file[0] != '\0') {
    char* position = qxerr_reserveJson(destination, 256);
    if (position) position = lumo_tryAddString(position, "file", source->file);
    if (position) position = lumo_tryAddUInt(position, "line", static_cast<uint32_t>(source->line));
    if (!position) fitted = false;
  }
  if (source->component[0] != '\0') {
    char* position = qxerr_reserveJson(destination, 256);
    if (position) position = lumo_tryAddString(position, "component", source->component);
    if (!position) fitted = false;
  }
  return fitted;
}

namespace qxerr {

ThrowingKoreStatus::ThrowingKoreStatus() noexcept : uncaughtAtConstruction_(std::uncaught_exceptions()) {}

ThrowingKoreStatus::~ThrowingKoreStatus() noexcept(false) {
  // Only an exception that leaves this scope is unwinding it; a guard made
  // inside a destructor that runs during unwinding still reports its error.
  if (code < 0 && std::uncaught_exceptions() <= uncaughtAtConstruction_) {
    Exception failure;
    // The result is ignored: the code is thrown even when the site did not fit.
    qxerr_mergeKoreStatus(this, &failure.status);
    throw failure;
  }
}

}  // namespace qxerr
