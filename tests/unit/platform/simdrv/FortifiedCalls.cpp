/*
 * Wraps open, read and poll in functions whose flags, size and count reach the call as run-time
 * values, so the compiler cannot settle the checks early and use the plain names.
 */
#include "FortifiedCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 1
#error "this file must be built with _FORTIFY_SOURCE"
#endif

int fortifiedOpen(const char* path, int flags) { return open(path, flags); }

ssize_t fortifiedRead(int fd, size_t size, char* first) {
  char buffer[64];
  ssize_t n = read(fd, buffer, size);
  *first = n > 0 ? buffer[0] : '\0';
  return n;
}

int fortifiedPoll(int fd, int timeout) {
  struct pollfd entries[2] = {{fd, POLLIN, 0}, {-1, 0, 0}};
  volatile nfds_t count = 1;  // not a constant: the checked poll is used
  return poll(entries, count, timeout) == 1 && (entries[0].revents & POLLIN) ? 1 : 0;
}
