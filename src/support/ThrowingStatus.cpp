#include "support/ThrowingStatus.h"

#include <exception>

#include "support/Exception.h"

namespace qxerr {

ThrowingStatus::ThrowingStatus() noexcept
    : qxerr_Status(QXERR_STATUS_INIT), uncaughtAtConstruction_(std::uncaught_exceptions()) {}

ThrowingStatus::~ThrowingStatus() noexcept(false) {
  // More exceptions in flight than at construction means this scope is
  // being unwound: throwing now would terminate the process.
  const bool unwinding = std::uncaught_exceptions() > uncaughtAtConstruction_;
  if (code < 0 && !unwinding) {
    Exception exception;
    qxerr_mergeStatusMove(&exception.status, this, nullptr);
    if (capacity != 0 || json != nullptr) reallocJson(this, 0);
    throw exception;
  }
  if (capacity != 0 || json != nullptr) reallocJson(this, 0);
}

}  // namespace qxerr
