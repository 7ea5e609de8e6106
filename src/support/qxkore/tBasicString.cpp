/*
 * Holds NUL-terminated text in a block of capacity + 1 bytes that is replaced by a larger one on
 * demand. append and resize grow through reserve, which returns no result, so they check the
 * capacity afterwards; assign allocates for itself because the old content need not be carried
 * over. Once set, allocationFailed stays set until an assign completes.
 */
#include "support/qxkore/tBasicString.h"

#include <cstring>
#include <limits>
#include <new>

namespace tamsa::nQXKORE000 {

namespace {
constexpr uint64_t kNoSize = std::numeric_limits<uint64_t>::max();
}

tBasicString::~tBasicString() { delete[] data; }

void tBasicString::reserve(uint64_t n) noexcept {
  // For this value n + 1 would wrap to 0 and allocate no room.
  if (n == kNoSize) {
    allocationFailed = true;
    return;
  }
  if (capacity >= n && data) return;
  char* grown = new (std::nothrow) char[n + 1];
  if (!grown) {
    allocationFailed = true;
    return;
  }
  if (data) memcpy(grown, data, length + 1);
  else grown[0] = '\0';
  delete[] data;
  data = grown;
  capacity = n;
}

void tBasicString::append(const char* text, nQXKORES100::tStatus* status) noexcept {
  if (status->isFatal()) return;
  uint64_t textLength = strlen(text);
  uint64_t newLength = length + textLength;
  // An unsigned sum smaller than one of its parts has wrapped.
  if (newLength < length) {
    allocationFailed = true;
    QXKORE_SET_STATUS(status, qxkoreerr_memoryFull);
    return;
  }
  if (newLength == 0) return;
  // A text taken from this string's own storage moves with it.
  const bool inside = data && text >= data && text <= data + length;
  const uint64_t offset = inside ? static_cast<uint64_t>(text - data) : 0;
  reserve(newLength);
  if (capacity < newLength || !data) {
    QXKORE_SET_STATUS(status, qxkoreerr_memoryFull);
    return;
  }
  if (inside) text = data + offset;
  // Uses the length measured earlier, because appending the string to itself overwrites the NUL
  // that ended the source.
  memmove(data + length, text, textLength);
  data[newLength] = '\0';
  length = newLength;
}

void tBasicString::assign(const char* text, uint64_t n) noexcept {
  if (capacity < n || (!data && n > 0)) {
    if (n == kNoSize) {
      allocationFailed = true;
      return;
    }
    char* fresh = new (std::nothrow) char[n + 1];
    if (!fresh) {
      allocationFailed = true;
      return;
    }
    // Copied before the old block is deleted, so text may point into it.
    memcpy(fresh, text, n);
    fresh[n] = '\0';
    delete[] data;
    data = fresh;
    capacity = n;
  } else if (data) {
    memmove(data, text, n);
    data[n] = '\0';
  }
  length = n;
  allocationFailed = false;
}

void tBasicString::erase(uint64_t position, uint64_t count) noexcept {
  if (position >= length) return;
  // Comparing with the remainder avoids overflow in position + count, so a huge count simply
  // erases to the end.
  if (count > length - position) count = length - position;
  // The extra byte carries the NUL: erasing 2 at position 1 of "abcdef" moves the 4 bytes of "def"
  // and its NUL.
  memmove(data + position, data + position + count, length - position - count + 1);
  length -= count;
}

void tBasicString::resize(uint64_t n, char fill) noexcept {
  if (n < length) {
    erase(n, length - n);
    return;
  }
  if (n == length) return;
  reserve(n);
  if (capacity < n || !data) return;
  memset(data + length, fill, n - length);
  data[n] = '\0';
  length = n;
}

}  // namespace tamsa::nQXKORE000
