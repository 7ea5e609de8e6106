// The abstract device channel: the view of a device node that the device
// proxy and the generated remote-call interfaces share.
#pragma once

#include <cstdint>

#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

// A window of a device mapped into the process.
struct tMapping {
  void* address = nullptr;  // NULL when nothing is mapped
  uint64_t length = 0;
};

class iInterfaceProxy {
 public:
  virtual ~iInterfaceProxy() = default;
  virtual void close() = 0;
  // One remote call: request number, request block, reply block; returns
  // the byte count of the reply, never more than outSize.
  virtual uint32_t call(uint32_t request, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                        nQXKORES100::tStatus* status) = 0;
  virtual int64_t read(void* buffer, uint64_t size, nQXKORES100::tStatus* status) = 0;
  virtual int64_t write(const void* data, uint64_t size, nQXKORES100::tStatus* status) = 0;
  virtual void* map(uint32_t window, uint64_t length, int32_t access, tMapping* mapping,
                    nQXKORES100::tStatus* status) = 0;
  virtual void unmap(tMapping* mapping) = 0;
};

}  // namespace tamsa::nQXKORE000
