/*
 * Carries the message and error value of a system failure. The message is held as the exception's
 * own copy, so what() points to valid text while the exception lives. The code is 42 whatever the
 * error value.
 */
#include "support/oskit/OSException.h"

namespace qx::oskit::osdep {

OSException::OSException(const char* file, int32_t line, const NarrowString& message, int32_t systemError)
    : Exception(file, line), message_(message), systemError_(systemError) {}

OSException::OSException(const OSException& other)
    : Exception(other), message_(other.message_), systemError_(other.systemError_) {}

const char* OSException::what() const noexcept { return message_.data(); }

int32_t OSException::getCode() const noexcept { return 42; }

int32_t OSException::getSystemError() const noexcept { return systemError_; }

}  // namespace qx::oskit::osdep
