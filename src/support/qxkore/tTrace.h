// The device-access layer's process-wide trace object. It is built at load
// with the console destination; nothing in the library turns tracing on.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "support/qxkore/iTraceDestination.h"

namespace tamsa::nQXKORE000 {

class tTrace {
 public:
  explicit tTrace(iTraceDestination* destination) noexcept;
  tTrace(const tTrace&) = delete;
  tTrace& operator=(const tTrace&) = delete;
  virtual ~tTrace();

  iTraceDestination* getDestination() const noexcept { return destination; }
  bool isLive() const noexcept { return live; }

  // The process-wide objects built at load.
  static tTrace& instance() noexcept;
  static iTraceDestination& consoleDestination() noexcept;

 private:
  iTraceDestination* destination;  // not owned
  bool live;
  uint32_t levelMask = 0;
  uint32_t options = 0;
  pthread_mutex_t* mutex = nullptr;  // never created here
};

}  // namespace tamsa::nQXKORE000
