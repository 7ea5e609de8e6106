// Where trace records of the device-access layer would go.
#pragma once

#include <cstdint>

namespace tamsa::nQXKORE000 {

class iTraceDestination {
 public:
  virtual ~iTraceDestination() {}
  virtual void print(const char* text) = 0;
  // Prints at most `count` bytes of `text`.
  virtual void printCounted(const char* text, uint64_t count) = 0;
  virtual void flush() = 0;
  // Writes the destination's configuration text into `buffer` (cut to
  // `size`, always NUL-terminated when anything was written), stores the
  // room the whole text needs in `needed` when given, and returns the
  // position after the last byte written.
  virtual char* writeConfiguration(char* buffer, uint64_t size, uint64_t* needed) = 0;
  virtual bool isAvailable() = 0;
  virtual void reset() = 0;
  virtual const char* outputRoutineName() = 0;
};

}  // namespace tamsa::nQXKORE000
