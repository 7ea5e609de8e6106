/*
 * Derives the code from the stored error value on each call, replacing OSException's fixed 42.
 */
#include "support/oskit/PosixError.h"

#include <cerrno>

namespace qx::oskit::osdep {

int32_t PosixError::getCode() const noexcept {
    switch (getSystemError()) {
    case 0:
        return 0;
    case ENOENT:
        return 7;
    default:
        return 42;
    }
}

}  // namespace qx::oskit::osdep
