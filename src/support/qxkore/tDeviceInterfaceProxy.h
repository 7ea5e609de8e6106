// One open kernel device node, reached through open, ioctl, read, write
// and mmap. No lock: concurrent calls reach the driver concurrently.
#pragma once

#include <cstdint>

#include "support/qxkore/iInterfaceProxy.h"
#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

// The layer's code for a failed system call that left `err` in errno. A
// failure is never success: errno 0 and numbers the table does not list
// give qxkoreerr_osFault.
int32_t statusCodeFromErrno(int err) noexcept;

class tDeviceInterfaceProxy : public virtual iInterfaceProxy {
 public:
  // The argument block of one remote call, passed by address to ioctl.
  struct tCallBlock {
    uint64_t inBuffer;
    uint64_t outBuffer;
    uint32_t inSize;
    uint32_t outSize;
    uint64_t bytesReturned;
  };
  static_assert(sizeof(tCallBlock) == 32, "the call block is a 32-byte kernel format");

  // 1 asks for a writable mapping, anything else for a read-only one.
  static constexpr int32_t kMapReadWrite = 1;

  tDeviceInterfaceProxy() noexcept = default;
  tDeviceInterfaceProxy(const tDeviceInterfaceProxy&) = delete;
  tDeviceInterfaceProxy& operator=(const tDeviceInterfaceProxy&) = delete;
  ~tDeviceInterfaceProxy() override;

  void close() override;
  uint32_t call(uint32_t request, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                nQXKORES100::tStatus* status) override;
  int64_t read(void* buffer, uint64_t size, nQXKORES100::tStatus* status) override;
  int64_t write(const void* data, uint64_t size, nQXKORES100::tStatus* status) override;
  void* map(uint32_t window, uint64_t length, int32_t access, tMapping* mapping,
            nQXKORES100::tStatus* status) override;
  void unmap(tMapping* mapping) override;
  virtual bool isOpen() const;
  // Opens through openDevice, so a derived class's openDevice is used.
  virtual void open(const char* path, nQXKORES100::tStatus* status);
  virtual void openDevice(const char* path, nQXKORES100::tStatus* status);

 protected:
  int32_t fd = -1;
};

}  // namespace tamsa::nQXKORE000
