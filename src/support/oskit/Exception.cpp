/*
 * Gives the defaults, a fixed text and code -1, that derived exceptions override.
 */
#include "support/oskit/Exception.h"

namespace qx::oskit::exception {

const char* Exception::what() const noexcept { return "unspecified exception"; }

int32_t Exception::getCode() const noexcept { return -1; }

}  // namespace qx::oskit::exception
