/* A program linking libtamsa.so.1 starts in a simulated machine with a 410
 * board, and the preloaded simdrv serves the board's node and terminal
 * files. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tamsa.h"

/* Opens and closes a library session first, then works the board's files with direct calls, and at
   last asks simdrv for its counts. The first step that fails ends the program with 1. */
int main(void)
{
    ViSession vi = 0;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != 0) {
        fprintf(stderr, "tamsa_init failed\n");
        return 1;
    }
    tamsa_close(vi);

    long long (*query)(const char*, const char*) = NULL;
    *(void**)&query = dlsym(RTLD_DEFAULT, "sim_410_query");
    if (query == NULL) {
        fprintf(stderr, "simdrv is not loaded\n");
        return 1;
    }
    int fd = open("/dev/tsync0", O_RDWR);
    if (fd < 0) {
        perror("open /dev/tsync0");
        return 1;
    }
    uint64_t time = 0;
    if (ioctl(fd, 0x80080A23UL, &time) != 0 || time != 1500000000000000000ULL) {
        fprintf(stderr, "the board time is %llu\n", (unsigned long long)time);
        return 1;
    }
    close(fd);
    int terminal = open("/dev/tsync0.pfi0", O_RDWR | O_NONBLOCK);
    if (terminal < 0) {
        perror("open /dev/tsync0.pfi0");
        return 1;
    }
    close(terminal);
    /* The counts show that simdrv itself saw the calls. The node's single open is the one made
       above, so the earlier library session must add none. The query has to follow the terminal's
       close, which it counts. */
    if (query("/dev/tsync0", "opens") != 1 || query("/dev/tsync0.pfi0", "closes") != 1) {
        fprintf(stderr, "the board was not served by simdrv\n");
        return 1;
    }
    return 0;
}
