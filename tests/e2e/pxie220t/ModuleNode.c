/* A program linking libtamsa.so.1 starts in a simulated machine with one
 * 220T module: the driver's device-interface directory names the node,
 * and the preloaded simdrv answers the module's remote calls on it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tamsa.h"

#define MODULE "/proc/driver/qx/tamsa220t0"
#define NODE "/dev/qxsim/tamsa220t0"

/* Addresses travel as 64-bit integers, so the members lie at offsets 0, 8, 16, 20 and 24 with no
   padding, 32 bytes in all. */
struct callBlock {
    uint64_t inBuffer;
    uint64_t outBuffer;
    uint32_t inSize;
    uint32_t outSize;
    uint64_t bytesReturned;
};

/* Makes a single read and adds no terminator, so a caller that wants text must zero the buffer and
   hold back a byte. A short read still returns 0; the caller judges it by count. */
static int readFile(const char* path, char* buffer, size_t size, ssize_t* count)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    *count = read(fd, buffer, size);
    close(fd);
    return *count < 0 ? -1 : 0;
}

int main(void)
{
    ViSession vi = 0;
    if (tamsa_init("SyncTestInternal___", VI_FALSE, VI_FALSE, &vi) != 0) {
        fprintf(stderr, "tamsa_init failed\n");
        return 1;
    }
    tamsa_close(vi);

    char text[256] = {0};
    ssize_t count = 0;
    if (readFile(MODULE "/deviceInterfaces/tamsa_tamsa\\0/interfacePath", text, sizeof text - 1, &count) != 0)
        return 1;
    /* The comparison is exact: a trailing newline in the directory entry would fail it. */
    if (strcmp(text, NODE) != 0) {
        fprintf(stderr, "interfacePath is \"%s\"\n", text);
        return 1;
    }
    uint32_t deviceId = 0;
    /* The entry holds the raw integer in host byte order, not text, hence the check for exactly 4
       bytes. */
    if (readFile(MODULE "/busProperties/pciDeviceID", (char*)&deviceId, sizeof deviceId, &count) != 0 ||
        count != 4 || deviceId != 0x5A31) {
        fprintf(stderr, "pciDeviceID is not 0x5A31\n");
        return 1;
    }

    /* ISO C defines no conversion from an object pointer to a function pointer, so dlsym's result
       is stored through a void**. */
    size_t (*callCount)(const char*) = NULL;
    *(void**)&callCount = dlsym(RTLD_DEFAULT, "sim_220t_callCount");
    if (callCount == NULL) {
        fprintf(stderr, "simdrv's router is not loaded\n");
        return 1;
    }
    int fd = open(NODE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror(NODE);
        return 1;
    }
    /* The raw temperature reading: 4-byte request, 8-byte reply. */
    int32_t request = 0;
    /* The filler keeps an unwritten reply from passing as status 0. */
    uint32_t reply[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    struct callBlock block = {(uintptr_t)&request, (uintptr_t)reply, sizeof request, sizeof reply, 0};
    if (ioctl(fd, 0x20011f, &block) != 0) {
        perror("ioctl");
        return 1;
    }
    close(fd);
    if (reply[0] != 230 || reply[1] != 0 || block.bytesReturned != 8) {
        fprintf(stderr, "the router answered %u with status %u\n", reply[0], reply[1]);
        return 1;
    }
    /* The count includes the session opened and closed above, which therefore must not have called
       this node. */
    if (callCount(NODE) != 1) {
        fprintf(stderr, "the router logged %zu calls\n", callCount(NODE));
        return 1;
    }
    return 0;
}
