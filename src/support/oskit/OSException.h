#pragma once

#include <cstdint>

#include "support/oskit/Exception.h"
#include "support/oskit/NarrowString.h"

namespace qx::oskit::osdep {

// A failure of the operating system, with its message and error value.
class OSException : public exception::Exception {
public:
    OSException(const char* file, int32_t line, const NarrowString& message, int32_t systemError);
    OSException(const OSException& other);
    ~OSException() override = default;

    const char* what() const noexcept override;
    int32_t getCode() const noexcept override;
    virtual int32_t getSystemError() const noexcept;

private:
    NarrowString message_;
    int32_t systemError_;
};

}  // namespace qx::oskit::osdep
