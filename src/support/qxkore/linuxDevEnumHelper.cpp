#include "support/qxkore/linuxDevEnumHelper.h"

#include <cstdio>

namespace tamsa::nQXKORE000 {

namespace {
// The drivers rewrite their files now and then; an open may fail briefly.
constexpr int kOpenTries = 10;
constexpr int32_t kBufferTooSmall = -52019;
constexpr int32_t kReadFailed = -52024;
}  // namespace

uint64_t readDevEnumFile(const char* path, char (&bytes)[kDevEnumReadLimit], nQXKORES100::tStatus* status) {
  if (status->isFatal()) return 0;
  FILE* file = nullptr;
  for (int attempt = 0; attempt < kOpenTries && !file; ++attempt) file = fopen(path, "re");
  if (!file) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return 0;
  }
  uint64_t count = fread(bytes, 1, sizeof bytes, file);
  // One byte more tells a file of exactly the limit from a longer one,
  // which would otherwise be cut and taken for the whole.
  if (count == sizeof bytes && !ferror(file) && fgetc(file) != EOF) ++count;
  if (ferror(file)) {
    QXKORE_SET_STATUS(status, kReadFailed);
    count = 0;
  }
  fclose(file);
  return count;
}

void setDevEnumTooLarge(nQXKORES100::tStatus* status) { QXKORE_SET_STATUS(status, kBufferTooSmall); }

}  // namespace tamsa::nQXKORE000
