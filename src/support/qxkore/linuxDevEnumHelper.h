// Reading the small files that the kernel drivers publish under
// /proc/driver/qx.
#pragma once

#include <cstdint>

#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

// The most a file of the layout is read at once.
inline constexpr uint64_t kDevEnumReadLimit = 4096;

// What a read of one of these files gave. Each is opened without waiting,
// so that a FIFO, a lease or a terminal at its name never blocks the read,
// and read only where it is a regular file, at most kDevEnumReadLimit bytes
// of it and one more.
struct DevEnumRead {
  // kDevEnumReadLimit + 1 for a longer file, which no caller's room takes.
  uint64_t count = 0;
  // Where it could not be opened (ten tries), the errno.
  int openError = 0;
  // Where it was there but not read: EINVAL for what is no regular file.
  int readError = 0;
};
DevEnumRead readDevEnumBytes(const char* path, char (&bytes)[kDevEnumReadLimit]);

// The same, failing with -52006 where the file cannot be opened and -52024
// where it cannot be read; nothing happens while the status holds an error.
uint64_t readDevEnumFile(const char* path, char (&bytes)[kDevEnumReadLimit], nQXKORES100::tStatus* status);

// Sets the code for content larger than the room the caller has.
void setDevEnumTooLarge(nQXKORES100::tStatus* status);

}  // namespace tamsa::nQXKORE000
