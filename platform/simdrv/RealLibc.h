// The functions simdrv interposes, as the next library in the search order
// (libc, or a sanitizer runtime's interceptor ahead of it) provides them.
#pragma once

#include <poll.h>
#include <sys/types.h>

namespace simdrv::real {

int open(const char* path, int flags, mode_t mode);
int openat(int dirfd, const char* path, int flags, mode_t mode);
int close(int fd);
int ioctl(int fd, unsigned long request, void* argument);
ssize_t read(int fd, void* buffer, size_t size);
ssize_t write(int fd, const void* data, size_t size);
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, size_t length);
int poll(struct pollfd* fds, nfds_t count, int timeout);

}  // namespace simdrv::real
