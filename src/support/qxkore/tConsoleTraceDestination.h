// The trace destination that prints through the debug-line output.
#pragma once

#include "support/qxkore/iTraceDestination.h"

namespace tamsa::nQXKORE000 {

class tConsoleTraceDestination : public iTraceDestination {
 public:
  void print(const char* text) override;
  void printCounted(const char* text, uint64_t count) override;
  void flush() override;
  char* writeConfiguration(char* buffer, uint64_t size, uint64_t* needed) override;
  bool isAvailable() override;
  void reset() override;
  const char* outputRoutineName() override;
};

}  // namespace tamsa::nQXKORE000
