// The device-access layer's growable string. It never throws: a failed
// allocation sets allocationFailed and keeps the previous content.
#pragma once

#include <cstdint>

#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

class tBasicString {
 public:
  tBasicString() noexcept = default;
  tBasicString(const tBasicString&) = delete;
  tBasicString& operator=(const tBasicString&) = delete;
  ~tBasicString();

  const char* c_str() const noexcept { return data ? data : ""; }
  uint64_t size() const noexcept { return length; }
  uint64_t getCapacity() const noexcept { return capacity; }
  bool hasAllocationFailed() const noexcept { return allocationFailed; }

  void reserve(uint64_t n) noexcept;
  void append(const char* text, nQXKORES100::tStatus* status) noexcept;
  void assign(const char* text, uint64_t n) noexcept;
  void erase(uint64_t position, uint64_t count) noexcept;
  void resize(uint64_t n, char fill) noexcept;

 private:
  char* data = nullptr;  // capacity + 1 bytes from new[], or NULL while empty
  uint64_t capacity = 0;
  uint64_t length = 0;
  bool allocationFailed = false;
};

}  // namespace tamsa::nQXKORE000
