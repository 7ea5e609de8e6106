/*
 * Joins the status record to std::exception, with one what() overriding that of both bases.
 */
#include "support/Exception.h"

#include <utility>

namespace qxerr {

// Only the ExceptionBase part is moved from, so other can still initialise std::exception.
Exception::Exception(Exception&& other) noexcept : ExceptionBase(std::move(other)), std::exception(other) {}

Exception::Exception(const Exception& other) noexcept : ExceptionBase(other), std::exception(other) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return ExceptionBase::what(); }

}  // namespace qxerr
