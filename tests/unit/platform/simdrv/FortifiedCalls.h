// Calls compiled with _FORTIFY_SOURCE, so that they reach the checked
// variants (__open_2, __read_chk, __poll_chk) instead of the plain names.
#pragma once

#include <sys/types.h>

int fortifiedOpen(const char* path, int flags);
ssize_t fortifiedRead(int fd, size_t size, char* first);
int fortifiedPoll(int fd, int timeout);
