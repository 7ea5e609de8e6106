#pragma once

#include "support/oskit/OSException.h"

namespace qx::oskit::osdep {

// An OS failure identified by a POSIX error value (0 for the loader).
class PosixError : public OSException {
public:
    using OSException::OSException;
    // 0 for error value 0, 7 for ENOENT, 42 otherwise.
    int32_t getCode() const noexcept override;
};

}  // namespace qx::oskit::osdep
