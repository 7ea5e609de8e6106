/*
 * Wraps one file descriptor of a device node and turns failed system calls into the layer's status
 * codes. open goes through the virtual openDevice, which stores the descriptor in fd; call, read,
 * write and map then use it until close sets it back to -1. Operations that take a status do
 * nothing while it holds an error, so a failed open followed by a call on the same record never
 * reaches the kernel with fd -1. There is no check of fd itself: without an open, the kernel's
 * refusal is what gets recorded.
 */
#include "support/qxkore/tDeviceInterfaceProxy.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace tamsa::nQXKORE000 {

// Several causes share one code, so the original errno cannot be recovered from the result: ENOENT
// and ENODEV both give -52006, and running out of descriptors (EMFILE) gives -52000 just as ENOMEM
// does.
int32_t statusCodeFromErrno(int err) noexcept {
  switch (err) {
    case EPERM: case EACCES: case EROFS: return -52026;
    case ENOENT: case ESRCH: case ENXIO: case EBADF: case ENODEV: return -52006;
    case EINTR: case ECONNRESET: return -52025;
    case EIO: case EPIPE: case EBADMSG: return -52024;
    case ENOMEM: case ENFILE: case EMFILE: return -52000;
    case EBUSY: return -52031;
    case EEXIST: case EADDRINUSE: return -52013;
    case EINVAL: return -52005;
    case ENOTTY: case EOPNOTSUPP: return -52002;
    case ENOSPC: case EOVERFLOW: return -52012;
    case EDEADLK: case ENOLCK: return -52015;
    case EIDRM: return -52020;
    case ECONNABORTED: return -52023;
    case ENOBUFS: return -52019;
    case ETIMEDOUT: return -52007;
    case EALREADY: case EINPROGRESS: return -52011;
    case EOWNERDEAD: return -52014;
    default: return qxkoreerr_osFault;
  }
}

// Records the failure of the system call that just returned, at the
// caller's line; nothing may run in between that could change errno.
#define QXKORE_SET_ERRNO_STATUS(statusPtr) QXKORE_SET_STATUS((statusPtr), statusCodeFromErrno(errno))

tDeviceInterfaceProxy::~tDeviceInterfaceProxy() { tDeviceInterfaceProxy::close(); }

void tDeviceInterfaceProxy::close() {
  if (fd == -1) return;
  ::close(fd);
  // Forgetting the number makes a second close, or the destructor after it, a no-op; the kernel
  // may already have given the same number to another file.
  fd = -1;
}

bool tDeviceInterfaceProxy::isOpen() const { return fd != -1; }

void tDeviceInterfaceProxy::open(const char* path, nQXKORES100::tStatus* status) { openDevice(path, status); }

void tDeviceInterfaceProxy::openDevice(const char* path, nQXKORES100::tStatus* status) {
  // Tested before close, so a call with a failed status leaves the current descriptor open.
  if (status->isFatal()) return;
  // A second open must not leak the descriptor it replaces.
  close();
  fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd == -1) QXKORE_SET_ERRNO_STATUS(status);
}

uint32_t tDeviceInterfaceProxy::call(uint32_t request, const void* in, uint32_t inSize, void* out,
                                     uint32_t outSize, nQXKORES100::tStatus* status) {
  if (status->isFatal()) return 0;
  // The buffers travel as 64-bit integers to keep the block's size fixed. bytesReturned starts at
  // 0, so a request that fails before the driver fills it in returns 0.
  tCallBlock block{reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out), inSize, outSize, 0};
  if (::ioctl(fd, request, &block) == -1) QXKORE_SET_ERRNO_STATUS(status);
  // The count comes from the driver; a caller never reads past its buffer.
  uint32_t returned = static_cast<uint32_t>(block.bytesReturned);
  // With outSize 16, a reported count of 20 comes back as 16.
  return returned < outSize ? returned : outSize;
}

// May return fewer bytes than asked for. A failed read returns -1 as well as setting status; 0
// also comes back when status already held an error.
int64_t tDeviceInterfaceProxy::read(void* buffer, uint64_t size, nQXKORES100::tStatus* status) {
  if (status->isFatal()) return 0;
  ssize_t count = ::read(fd, buffer, size);
  if (count == -1) QXKORE_SET_ERRNO_STATUS(status);
  return count;
}

int64_t tDeviceInterfaceProxy::write(const void* data, uint64_t size, nQXKORES100::tStatus* status) {
  if (status->isFatal()) return 0;
  ssize_t count = ::write(fd, data, size);
  if (count == -1) QXKORE_SET_ERRNO_STATUS(status);
  return count;
}

void* tDeviceInterfaceProxy::map(uint32_t window, uint64_t length, int32_t access, tMapping* mapping,
                                 nQXKORES100::tStatus* status) {
  if (status->isFatal()) return nullptr;
  int protection = access == kMapReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  // mmap needs a page-aligned offset, so the low 16 bits of window serve as a page number: 65538
  // gives 2, which with 4096-byte pages is offset 8192.
  off_t offset = static_cast<off_t>(window % 65536u) * static_cast<off_t>(sysconf(_SC_PAGESIZE));
  void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, offset);
  if (address == MAP_FAILED) {
    QXKORE_SET_ERRNO_STATUS(status);
    // A null address makes a later unmap of this mapping do nothing.
    mapping->address = nullptr;
    return nullptr;
  }
  mapping->address = address;
  mapping->length = length;
  return address;
}

// Needs no descriptor, since a mapping stays valid after close; each one must be unmapped by its
// holder.
void tDeviceInterfaceProxy::unmap(tMapping* mapping) {
  if (!mapping->address) return;
  ::munmap(mapping->address, mapping->length);
  mapping->address = nullptr;
}

}  // namespace tamsa::nQXKORE000
