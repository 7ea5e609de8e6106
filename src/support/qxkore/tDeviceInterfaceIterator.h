// Walks the device-interface directories that the kernel drivers publish
// under /proc/driver/qx for one interface name, and reads the node path
// and the bus and device properties of the current one.
#pragma once

#include <glob.h>

#include <cstdint>

#include "support/qxkore/tBasicString.h"
#include "support/qxkore/tStatus.h"

namespace tamsa::nQXKORE000 {

class tDeviceInterfaceIterator {
 public:
  // The device node path of one interface.
  struct tInterfacePath {
    char text[256];
    uint64_t size;  // length of the text + 1
  };

  tDeviceInterfaceIterator() noexcept;
  tDeviceInterfaceIterator(const tDeviceInterfaceIterator&) = delete;
  tDeviceInterfaceIterator& operator=(const tDeviceInterfaceIterator&) = delete;
  ~tDeviceInterfaceIterator();

  // Takes a snapshot of the matching directories; no match is no failure.
  void open(const char* interfaceName, nQXKORES100::tStatus* status);
  bool isEnd() const noexcept;
  void next() noexcept;
  void close() noexcept;

  // The current directory, NULL at the end.
  const char* currentPath() const noexcept { return isEnd() ? nullptr : *current; }

  void getInterfacePath(tInterfacePath* path, nQXKORES100::tStatus* status);
  // Reads a property file; the byte count is reported also when the buffer
  // is missing or too small (then -52019 and nothing is copied). A file
  // longer than the layer reads (4096 bytes) counts 4097 and fails with
  // -52019 whatever the room.
  void getBusProperty(const char* name, void* buffer, uint64_t size, uint64_t* count,
                      nQXKORES100::tStatus* status);
  void getDeviceProperty(const char* name, void* buffer, uint64_t size, uint64_t* count,
                         nQXKORES100::tStatus* status);
  void getDeviceName(tBasicString* name, nQXKORES100::tStatus* status);

 private:
  void getProperty(const char* group, const char* name, void* buffer, uint64_t size, uint64_t* count,
                   nQXKORES100::tStatus* status);

  glob_t paths;
  char** current;
  bool globbed;
};

}  // namespace tamsa::nQXKORE000
