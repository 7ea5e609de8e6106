#include "support/qxkore/tStatus.h"

#include <cstring>

namespace nQXKORES100 {
namespace {

// Copies at most `chars` characters of `text` and NUL-fills the rest of
// the `chars + 1` bytes of `out`.
void copyBounded(char* out, const char* text, size_t chars) noexcept {
  size_t n = text ? strnlen(text, chars) : 0;
  if (n > 0) memcpy(out, text, n);
  memset(out + n, 0, chars + 1 - n);
}

}  // namespace

tStatus::tStatus() noexcept : tStatus(kExtendedSize) {}

tStatus::tStatus(uint64_t declaredSize) noexcept
    : structSize(declaredSize), code(0), component{}, file{}, line(0), extra{} {}

bool tStatus::setCode(int64_t newCode, const char* siteComponent, const char* siteFile,
                      uint64_t siteLine) noexcept {
  if (code == 0) {
    if (newCode == 0) return false;
  } else if (code > 0) {
    if (newCode >= 0) return false;
  } else {
    return false;
  }
  code = newCode;
  if (!isExtended()) return true;

  copyBounded(component, siteComponent, kComponentChars);
  size_t fileLength = siteFile ? strlen(siteFile) : 0;
  if (fileLength > kFileChars) {
    // Keep both ends of a long path: the start says where, the end which file.
    constexpr size_t kHalf = (kFileChars - 2) / 2;
    memcpy(file, siteFile, kHalf);
    memcpy(file + kHalf, "..", 2);
    memcpy(file + kHalf + 2, siteFile + fileLength - kHalf, kHalf);
    file[kFileChars] = '\0';
  } else {
    copyBounded(file, siteFile, kFileChars);
  }
  line = siteLine;
  extra[0] = 0;
  return true;
}

bool tStatus::merge(const tStatus& other) noexcept {
  const bool otherExtended = other.isExtended();
  // Copies: `other` may be this record.
  char otherComponent[kComponentChars + 1] = {};
  char otherFile[kFileChars + 1] = {};
  uint64_t otherLine = 0;
  uint64_t otherExtra[kExtraSlots] = {};
  if (otherExtended) {
    memcpy(otherComponent, other.component, kComponentChars);
    memcpy(otherFile, other.file, kFileChars);
    otherLine = other.line;
    memcpy(otherExtra, other.extra, sizeof otherExtra);
  }
  bool stored = setCode(other.code, otherComponent, otherFile, otherLine);
  if (stored && otherExtended && isExtended()) {
    for (unsigned i = 0; i < kExtraSlots; ++i) {
      extra[i] = otherExtra[i];
      if (otherExtra[i] == 0) break;
    }
  }
  return stored;
}

}  // namespace nQXKORES100
