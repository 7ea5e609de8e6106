#pragma once
#include <cstdint>

#include "support/qxerr.h"

namespace qxerr {

// Owns one status record; what() is its JSON text.
class ExceptionBase {
 public:
  ExceptionBase() noexcept;
  // Takes the other record over: the buffer changes hands, the code is
  // copied, the source keeps its code and no buffer.
  ExceptionBase(ExceptionBase&& other) noexcept;
  // Copies code and text; when the text cannot be copied the code still is.
  ExceptionBase(const ExceptionBase& other) noexcept;
  ExceptionBase& operator=(const ExceptionBase&) = delete;
  ExceptionBase& operator=(ExceptionBase&&) = delete;
  virtual ~ExceptionBase();

  // The JSON text, "" when there is none.
  virtual const char* what() const noexcept;

  int32_t code() const noexcept { return status.code; }

  qxerr_Status status;
};

}  // namespace qxerr
