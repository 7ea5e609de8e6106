/* A program linking libtamsa.so.1 starts in a simulated machine that has a
 * simulated node, and the preloaded simdrv serves that node. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

#include "tamsa.h"

int main(void)
{
    ViSession vi = 0;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != 0) {
        fprintf(stderr, "tamsa_init failed\n");
        return 1;
    }
    tamsa_close(vi);

    size_t (*callCount)(void) = NULL;
    void (*setLogging)(int) = NULL;
    *(void**)&callCount = dlsym(RTLD_DEFAULT, "sim_drv_callCount");
    *(void**)&setLogging = dlsym(RTLD_DEFAULT, "sim_drv_setLogging");
    if (callCount == NULL || setLogging == NULL) {
        fprintf(stderr, "simdrv is not loaded\n");
        return 1;
    }
    setLogging(1);
    const size_t before = callCount();
    int fd = open("/dev/tamsa-e2e-node", O_RDWR);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    close(fd);
    if (callCount() != before + 2) {
        fprintf(stderr, "the node was not served by simdrv\n");
        return 1;
    }
    return 0;
}
