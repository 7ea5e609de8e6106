/*
 * Finds the directories that match one interface name with a single glob, then steps through the
 * resulting path list and reads small files at or near each path. open fills paths and points
 * current at its first entry; next moves current along gl_pathv up to the null pointer that ends
 * it. The getters build their file names from the entry current points at, so they report
 * resourceNotFound once the walk has ended. The path strings belong to the glob result: close, or
 * another open, invalidates them.
 */
#include "support/qxkore/tDeviceInterfaceIterator.h"

#include <cstdio>
#include <cstring>

#include "support/qxkore/linuxDevEnumHelper.h"

namespace tamsa::nQXKORE000 {

namespace {
constexpr char kRoot[] = "/proc/driver/qx/";
constexpr char kInterfaces[] = "/deviceInterfaces/";
constexpr size_t kPathRoom = 4096;
constexpr int32_t kGlobFailed = -52003;
constexpr uint64_t kInterfacePathLimit = 255;
}  // namespace

tDeviceInterfaceIterator::tDeviceInterfaceIterator() noexcept : paths{}, current(nullptr), globbed(false) {}

tDeviceInterfaceIterator::~tDeviceInterfaceIterator() { close(); }

void tDeviceInterfaceIterator::open(const char* interfaceName, nQXKORES100::tStatus* status) {
  close();
  // Interface directories are named: interface name, a backslash, a suffix.
  char pattern[kPathRoom];
  // The four backslashes reach the pattern as two, which glob reads as one literal backslash. For
  // the name "abc" the pattern ends in abc\\* and matches a directory such as abc\0.
  int written = snprintf(pattern, sizeof pattern, "/proc/driver/qx/*/deviceInterfaces/%s\\\\*", interfaceName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof pattern) {
    // A cut pattern would select other directories.
    QXKORE_SET_STATUS(status, qxkoreerr_invalidParameter);
    return;
  }
  int result = glob(pattern, GLOB_ONLYDIR, nullptr, &paths);
  // Set whatever glob returned, because a failed glob can leave a partial list that close still
  // has to free.
  globbed = true;
  if (result == 0) {
    current = paths.gl_pathv;
  } else if (result != GLOB_NOMATCH) {
    QXKORE_SET_STATUS(status, kGlobFailed);
  }
}

// A null current means no list (not opened, closed or nothing matched); a null entry is the end of
// gl_pathv.
bool tDeviceInterfaceIterator::isEnd() const noexcept { return !current || !*current; }

void tDeviceInterfaceIterator::next() noexcept {
  if (!isEnd()) ++current;
}

void tDeviceInterfaceIterator::close() noexcept {
  if (globbed) globfree(&paths);
  paths = glob_t{};
  globbed = false;
  current = nullptr;
}

void tDeviceInterfaceIterator::getInterfacePath(tInterfacePath* path, nQXKORES100::tStatus* status) {
  if (status->isFatal()) return;
  char filePath[kPathRoom];
  if (isEnd() || static_cast<size_t>(snprintf(filePath, sizeof filePath, "%s/interfacePath", *current)) >=
                     sizeof filePath) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return;
  }
  char bytes[kDevEnumReadLimit];
  uint64_t count = readDevEnumFile(filePath, bytes, status);
  if (status->isFatal()) return;
  // A path of 255 bytes still fits text with its NUL and gives size 256; one of 256 bytes is
  // refused.
  if (count > kInterfacePathLimit) {
    setDevEnumTooLarge(status);
    return;
  }
  memcpy(path->text, bytes, count);
  path->text[count] = '\0';
  path->size = count + 1;
}

void tDeviceInterfaceIterator::getBusProperty(const char* name, void* buffer, uint64_t size, uint64_t* count,
                                              nQXKORES100::tStatus* status) {
  getProperty("busProperties", name, buffer, size, count, status);
}

void tDeviceInterfaceIterator::getDeviceProperty(const char* name, void* buffer, uint64_t size, uint64_t* count,
                                                 nQXKORES100::tStatus* status) {
  getProperty("deviceProperties", name, buffer, size, count, status);
}

void tDeviceInterfaceIterator::getProperty(const char* group, const char* name, void* buffer, uint64_t size,
                                           uint64_t* count, nQXKORES100::tStatus* status) {
  // This test may precede the isFatal test below, since setCode never replaces an error already
  // recorded.
  if (isEnd()) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return;
  }
  // The device directory is two levels above the interface directory.
  const char* interfaceDir = *current;
  size_t deviceDirLength = strlen(interfaceDir);
  // Each round drops the last component and its slash: /proc/driver/qx/dev0/deviceInterfaces/abc\0
  // becomes /proc/driver/qx/dev0/deviceInterfaces, then /proc/driver/qx/dev0.
  for (int level = 0; level < 2; ++level) {
    while (deviceDirLength > 0 && interfaceDir[deviceDirLength - 1] != '/') --deviceDirLength;
    if (deviceDirLength > 0) --deviceDirLength;
  }
  char filePath[kPathRoom];
  int written = snprintf(filePath, sizeof filePath, "%.*s/%s/%s", static_cast<int>(deviceDirLength), interfaceDir,
                         group, name);
  if (status->isFatal()) return;
  if (written < 0 || static_cast<size_t>(written) >= sizeof filePath) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return;
  }
  char bytes[kDevEnumReadLimit];
  uint64_t byteCount = readDevEnumFile(filePath, bytes, status);
  if (status->isFatal()) return;
  if (count) *count = byteCount;
  // The last condition protects the read from bytes: a longer file counts 4097, so a caller with
  // 5000 bytes of room would pass the size test although bytes holds only 4096.
  if (buffer && size >= byteCount && byteCount <= kDevEnumReadLimit) {
    memcpy(buffer, bytes, byteCount);
  } else {
    setDevEnumTooLarge(status);
  }
}

void tDeviceInterfaceIterator::getDeviceName(tBasicString* name, nQXKORES100::tStatus* status) {
  if (status->isFatal()) return;
  // Cleared first, so that a failure below does not leave an earlier device's name behind.
  name->assign("", 0);
  if (isEnd()) {
    QXKORE_SET_STATUS(status, qxkoreerr_resourceNotFound);
    return;
  }
  const char* path = *current;
  // sizeof includes the NUL, hence the - 1. From /proc/driver/qx/dev0/deviceInterfaces/abc\0 this
  // leaves dev0/deviceInterfaces/abc\0, and the search below cuts it to dev0.
  if (strncmp(path, kRoot, sizeof kRoot - 1) == 0) path += sizeof kRoot - 1;
  const char* end = strstr(path, kInterfaces);
  if (end) {
    name->assign(path, static_cast<uint64_t>(end - path));
    if (name->hasAllocationFailed()) QXKORE_SET_STATUS(status, qxkoreerr_memoryFull);
  } else {
    name->assign(path, strlen(path));
    if (name->hasAllocationFailed()) QXKORE_SET_STATUS(status, qxkoreerr_memoryFull);
  }
}

}  // namespace tamsa::nQXKORE000
