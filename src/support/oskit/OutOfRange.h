#pragma once

#include "support/oskit/Exception.h"

namespace qx::oskit::exception {

// A text length or storage size that does not fit the 32-bit counts.
class OutOfRange : public Exception {
public:
    using Exception::Exception;
    const char* what() const noexcept override;
    int32_t getCode() const noexcept override;
};

}  // namespace qx::oskit::exception
