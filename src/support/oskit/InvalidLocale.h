#pragma once

#include "support/oskit/Exception.h"

namespace qx::oskit::exception {

// The character conversion between the requested sets is not available.
class InvalidLocale : public Exception {
public:
    using Exception::Exception;
    const char* what() const noexcept override;
    int32_t getCode() const noexcept override;
};

}  // namespace qx::oskit::exception
