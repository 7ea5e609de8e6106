/* Loses the answers of chosen remote calls, as a transport that fails on
 * the way back would: the driver carries the call out, but the caller sees
 * the ioctl fail with EIO. Preloaded ahead of simdrv, it passes every
 * ioctl on and only then fails the chosen ones. The program arms it:
 *   lost_answers_arm(request, skip, times)  after `skip` more calls of
 *                                           `request`, the next `times`
 *                                           lose their answer; times 0
 *                                           disarms
 *   lost_answers_count()                    answers lost since the last arm */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long armedRequest;
static unsigned armedSkip;
static unsigned armedTimes;
static unsigned lostCount;

static int (*nextIoctl)(int, unsigned long, ...);
static pthread_once_t found = PTHREAD_ONCE_INIT;

static void findNext(void)
{
    void* symbol = dlsym(RTLD_NEXT, "ioctl");
    if (symbol == NULL) {
        abort();
    }
    memcpy(&nextIoctl, &symbol, sizeof symbol);
}

__attribute__((visibility("default"))) void lost_answers_arm(unsigned long request, unsigned skip, unsigned times)
{
    pthread_mutex_lock(&lock);
    armedRequest = request;
    armedSkip = skip;
    armedTimes = times;
    lostCount = 0;
    pthread_mutex_unlock(&lock);
}

__attribute__((visibility("default"))) unsigned lost_answers_count(void)
{
    pthread_mutex_lock(&lock);
    const unsigned count = lostCount;
    pthread_mutex_unlock(&lock);
    return count;
}

/* Whether the answer of this call of `request` is lost. */
static int loses(unsigned long request)
{
    int lose = 0;
    pthread_mutex_lock(&lock);
    if (armedTimes > 0 && request == armedRequest) {
        if (armedSkip > 0) {
            --armedSkip;
        } else {
            --armedTimes;
            ++lostCount;
            lose = 1;
        }
    }
    pthread_mutex_unlock(&lock);
    return lose;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    pthread_once(&found, findNext);
    const int result = nextIoctl(fd, request, argument);
    if (result == -1 || !loses(request)) {
        return result;
    }
    errno = EIO;
    return -1;
}
