#include "support/qxkore/linuxDevEnumHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tamsa::nQXKORE000 {

namespace {
// The drivers rewrite their files now and then; an open may fail briefly.
constexpr int kOpenTries = 10;
constexpr int32_t kBufferTooSmall = -52019;
constexpr int32_t kReadFailed = -52024;

// Up to `room` bytes from the file's start, through short reads; -1, with
// errno, where a read failed.
int64_t readUpTo(int fd, char* bytes, uint64_t room) {
  uint64_t done = 0;
  while (done < room) {
    const ssize_t n = read(fd, bytes + done, room - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}
}  // namespace

DevEnumRead readDevEnumBytes(const char* path, char (&bytes)[kDevEnumReadLimit]) {
  DevEnumRead result;
  int fd = -1;
  for (int attempt = 0; attempt < kOpenTries && fd < 0; ++attempt) {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A socket: there, and never a file.
    if (fd < 0 && errno == ENXIO) {
      result.readError = EINVAL;
      return result;
    }
  }
  if (fd < 0) {
    result.openError = errno;
    return result;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.readError = EINVAL;
    close(fd);
    return result;
  }
  int64_t count = readUpTo(fd, bytes, sizeof bytes);
  // One byte more tells a file of exactly the limit from a longer one,
  // which would otherwise be cut and taken for the whole.
  char more = 0;
  if (count == static_cast<int64_t>(sizeof bytes)) {
    const int64_t extra = readUpTo(fd, &more, 1);
    count = extra < 0 ? extra : count + extra;
  }
  if (count < 0) {
    result.readError = errno;
  } else {
    result.count = static_cast<uint64_t>(count);
  }
  close(fd);
  return result;
}

uint64_t readDevEnumFile(const char* path, char (&bytes)[kDevEnumReadLimit], nQXKORES100::tStatus* status) {
  if (status->isFatal()) return 0;
  const DevEnumRead read = readDevEnumBytes(path, bytes);
  if (read.openError != 0) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return 0;
  }
  if (read.readError != 0) {
    QXKORE_SET_STATUS(status, kReadFailed);
    return 0;
  }
  return read.count;
}

void setDevEnumTooLarge(nQXKORES100::tStatus* status) { QXKORE_SET_STATUS(status, kBufferTooSmall); }

}  // namespace tamsa::nQXKORE000
