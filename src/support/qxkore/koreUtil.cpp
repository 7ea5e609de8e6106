/*
 * Provides a byte allocation that reports failure through the status, and number formatting that
 * emits a base prefix and then the digits.
 */
#include "support/qxkore/koreUtil.h"

#include <new>

namespace tamsa::nQXKORE000 {

char* koreNewArray(uint64_t n, nQXKORES100::tStatus* status) noexcept {
  if (status->isFatal()) return nullptr;
  char* buffer = new (std::nothrow) char[n];
  if (!buffer) QXKORE_SET_STATUS(status, qxkoreerr_memoryFull);
  return buffer;
}

namespace {

char* writeDigits(char* out, uint64_t value, uint64_t base) noexcept {
  // Base 2 is the longest case: 64 digits, which with "2#" and the NUL make the 67 bytes callers
  // provide.
  char reversed[64];
  unsigned count = 0;
  // Digits come out lowest first and are reversed afterwards; testing at the end makes zero yield
  // "0".
  do {
    unsigned digit = static_cast<unsigned>(value % base);
    reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    value /= base;
  } while (value != 0);
  while (count > 0) *out++ = reversed[--count];
  return out;
}

}  // namespace

char* formatUnsigned(char* out, uint64_t value, uint64_t base) noexcept {
  if (base < 2 || base > 36) {
    *out = '\0';
    return out;
  }
  if (base == 16) {
    *out++ = '0';
    *out++ = 'x';
  } else if (base != 10) {
    // The base itself is written in decimal, so 5 in base 2 becomes "2#101".
    out = writeDigits(out, base, 10);
    *out++ = '#';
  }
  out = writeDigits(out, value, base);
  *out = '\0';
  return out;
}

}  // namespace tamsa::nQXKORE000
