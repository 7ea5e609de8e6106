/*
 * Keeps one status record valid for its whole life: each constructor starts from QXERR_STATUS_INIT
 * before a merge or copy writes to it.
 */
#include "support/ExceptionBase.h"

namespace qxerr {

ExceptionBase::ExceptionBase() noexcept : status(QXERR_STATUS_INIT) {}

ExceptionBase::ExceptionBase(ExceptionBase&& other) noexcept : status(QXERR_STATUS_INIT) {
  qxerr_mergeStatusMove(&status, &other.status, nullptr);
}

ExceptionBase::ExceptionBase(const ExceptionBase& other) noexcept : status(QXERR_STATUS_INIT) {
  // The code must survive even when the text cannot be copied.
  if (!qxerr_copyStatus(&status, &other.status)) status.code = other.status.code;
}

ExceptionBase::~ExceptionBase() {
  // Either field alone calls for a release, made through the function the record itself carries.
  if (status.capacity != 0 || status.json != nullptr) status.reallocJson(&status, 0);
}

const char* ExceptionBase::what() const noexcept {
  return status.capacity != 0 && status.json != nullptr ? status.json : "";
}

}  // namespace qxerr
