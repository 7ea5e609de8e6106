#pragma once
#include <exception>

#include "support/ExceptionBase.h"

namespace qxerr {

// The one exception type of the library's own code. A catch of
// std::exception sees the JSON detail as the message.
class Exception : public virtual ExceptionBase, public virtual std::exception {
 public:
  Exception() noexcept = default;
  Exception(Exception&& other) noexcept;
  Exception(const Exception& other) noexcept;
  Exception& operator=(const Exception&) = delete;
  Exception& operator=(Exception&&) = delete;
  ~Exception() override;

  const char* what() const noexcept override;
};

}  // namespace qxerr
