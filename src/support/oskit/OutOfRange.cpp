/*
 * Supplies the text and code of the error the SafeInteger checks throw.
 */
#include "support/oskit/OutOfRange.h"

namespace qx::oskit::exception {

const char* OutOfRange::what() const noexcept { return "Out of range"; }

int32_t OutOfRange::getCode() const noexcept { return static_cast<int32_t>(0x8ABC7007u); }

}  // namespace qx::oskit::exception
