// Base of the portable OS layer's own exceptions. They are caught inside
// the layer's users and never leave the library's loader.
#pragma once

#include <cstdint>
#include <exception>

namespace qx::oskit::exception {

class Exception : public std::exception {
public:
    Exception(const char* file, int32_t line) noexcept : line_(line), file_(file) {}
    ~Exception() override = default;

    const char* what() const noexcept override;
    virtual int32_t getCode() const noexcept;

    int32_t line() const noexcept { return line_; }
    const char* file() const noexcept { return file_; }

private:
    int32_t line_;
    const char* file_;
};

}  // namespace qx::oskit::exception
