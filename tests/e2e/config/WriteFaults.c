/* Fails one chosen write-like call that a program makes on the
 * configuration file or on its pending copy, as a full disk, an exhausted
 * quota or a failing device fails it, and tells every such call it saw.
 * The removal and the creation of the copy's name count as such calls, and
 * so do the renames that put a copy at its name; a copy that is being made
 * under a name of its own beside its path (the path, ".aside-" and more)
 * counts as the copy.
 * Preloaded into the program by the tests, and set up by its environment:
 *   WRITE_FAULTS_FILE   the configuration file; calls on it, and on the same
 *                       path with ".new" appended, are counted, and so are
 *                       fsyncs of its folder
 *   WRITE_FAULTS_CALL   the call to fail, counting from 1; none: count only
 *   WRITE_FAULTS_ERROR  ENOSPC, EDQUOT, EIO or EPERM; or SHORT: that call, a write,
 *                       takes half its bytes, and the next call fails with
 *                       ENOSPC; or SHORT_THEN_EIO: that call takes half its
 *                       bytes, and every later call fails with EIO, as a
 *                       device that fails for good; or EIO_SAME: that call
 *                       and every later call of its name on the same file
 *                       fail with EIO, as a file whose syncs the device
 *                       keeps failing
 *   WRITE_FAULTS_LOG    a file that gets a line per call: "file CALL",
 *                       "copy CALL" or "folder CALL"
 * A failed close still closes, as the kernel's does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static unsigned seen;
static int failNext;
static int failingForGood;
/* The file and the call that EIO_SAME keeps failing; NULL: none. */
static const char* failingWhat;
static const char* failingCall;

/* The next definition of the function: into *function, a pointer to a
 * function pointer. */
static void next(const char* name, void* function)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        abort();
    }
    memcpy(function, &symbol, sizeof symbol);
}

/* Whether the path is the copy's, or that of a copy being made. */
static int isCopyPath(const char* path)
{
    const char* file = getenv("WRITE_FAULTS_FILE");
    if (file == NULL) {
        return 0;
    }
    const size_t fileLength = strlen(file);
    static const char aside[] = ".new.aside-";
    return strncmp(path, file, fileLength) == 0 &&
           (strcmp(path + fileLength, ".new") == 0 || strncmp(path + fileLength, aside, sizeof aside - 1) == 0);
}

/* "file", "copy", "folder", or NULL for a descriptor of anything else. */
static const char* which(int fd)
{
    const char* file = getenv("WRITE_FAULTS_FILE");
    if (file == NULL) {
        return NULL;
    }
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return NULL;
    }
    target[n] = '\0';
    static const char deleted[] = " (deleted)";
    const size_t length = strlen(target);
    if (length > sizeof deleted - 1 && strcmp(target + length - (sizeof deleted - 1), deleted) == 0) {
        target[length - (sizeof deleted - 1)] = '\0';
    }
    if (strcmp(target, file) == 0) {
        return "file";
    }
    if (isCopyPath(target)) {
        return "copy";
    }
    const char* slash = strrchr(file, '/');
    if (slash != NULL && slash != file && strlen(target) == (size_t)(slash - file) &&
        strncmp(target, file, (size_t)(slash - file)) == 0) {
        return "folder";
    }
    return NULL;
}

static void logCall(const char* what, const char* call)
{
    const char* path = getenv("WRITE_FAULTS_LOG");
    if (path == NULL) {
        return;
    }
    char line[64];
    const int length = snprintf(line, sizeof line, "%s %s\n", what, call);
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)syscall(SYS_write, fd, line, (size_t)length);
        (void)syscall(SYS_close, fd);
    }
}

enum Decision { RUN, FAIL, HALF };

static enum Decision decideFor(const char* what, const char* call, int* error);

static enum Decision decide(int fd, const char* call, int* error)
{
    return decideFor(which(fd), call, error);
}

/* "copy" for the copy's path, NULL for any other. */
static const char* whichPath(const char* path) { return isCopyPath(path) ? "copy" : NULL; }

static enum Decision decideFor(const char* what, const char* call, int* error)
{
    /* Of the folder, only what makes its entries durable: listing it opens
     * and closes it too. */
    if (what == NULL || (strcmp(what, "folder") == 0 && strcmp(call, "fsync") != 0 && strcmp(call, "fdatasync") != 0)) {
        return RUN;
    }
    ++seen;
    logCall(what, call);
    if (failingForGood ||
        (failingWhat != NULL && strcmp(what, failingWhat) == 0 && strcmp(call, failingCall) == 0)) {
        *error = EIO;
        return FAIL;
    }
    if (failNext) {
        failNext = 0;
        *error = ENOSPC;
        return FAIL;
    }
    const char* chosen = getenv("WRITE_FAULTS_CALL");
    const char* kind = getenv("WRITE_FAULTS_ERROR");
    if (chosen == NULL || kind == NULL || strtoul(chosen, NULL, 10) != seen) {
        return RUN;
    }
    if (strcmp(kind, "SHORT") == 0) {
        failNext = 1;
        return HALF;
    }
    if (strcmp(kind, "SHORT_THEN_EIO") == 0) {
        failingForGood = 1;
        return HALF;
    }
    if (strcmp(kind, "EIO_SAME") == 0) {
        /* Both are constant texts of this library. */
        failingWhat = what;
        failingCall = call;
        *error = EIO;
        return FAIL;
    }
    *error = strcmp(kind, "EDQUOT") == 0 ? EDQUOT
             : strcmp(kind, "EIO") == 0  ? EIO
             : strcmp(kind, "EPERM") == 0 ? EPERM
                                          : ENOSPC;
    return FAIL;
}

static size_t half(size_t size) { return size > 1 ? size / 2 : size; }

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL) {
        next("write", &real);
    }
    int error = 0;
    switch (decide(fd, "write", &error)) {
    case FAIL: errno = error; return -1;
    case HALF: return real(fd, data, half(size));
    case RUN: break;
    }
    return real(fd, data, size);
}

static ssize_t pwriteThrough(const char* name, int fd, const void* data, size_t size, off_t offset)
{
    ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
    next(name, &real);
    int error = 0;
    switch (decide(fd, "pwrite", &error)) {
    case FAIL: errno = error; return -1;
    case HALF: return real(fd, data, half(size), offset);
    case RUN: break;
    }
    return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return pwriteThrough("pwrite", fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    return pwriteThrough("pwrite64", fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static ssize_t (*real)(int, const struct iovec*, int);
    if (real == NULL) {
        next("writev", &real);
    }
    int error = 0;
    switch (decide(fd, "writev", &error)) {
    case FAIL: errno = error; return -1;
    case HALF: {
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            total += parts[i].iov_len;
        }
        size_t left = half(total);
        for (int i = 0; i < count; ++i) {
            if (parts[i].iov_len >= left) {
                if (i == 0) {
                    return real(fd, &(struct iovec){parts[0].iov_base, left}, 1);
                }
                return real(fd, parts, i);
            }
            left -= parts[i].iov_len;
        }
        return real(fd, parts, count);
    }
    case RUN: break;
    }
    return real(fd, parts, count);
}

static int callThrough(const char* name, const char* call, int fd, off_t length, int takesLength)
{
    int error = 0;
    if (decide(fd, call, &error) == FAIL) {
        errno = error;
        return -1;
    }
    if (takesLength) {
        int (*real)(int, off_t) = NULL;
        next(name, &real);
        return real(fd, length);
    }
    int (*real)(int) = NULL;
    next(name, &real);
    return real(fd);
}

int ftruncate(int fd, off_t length) { return callThrough("ftruncate", "ftruncate", fd, length, 1); }
int ftruncate64(int fd, off_t length) { return callThrough("ftruncate64", "ftruncate", fd, length, 1); }
int fsync(int fd) { return callThrough("fsync", "fsync", fd, 0, 0); }
int fdatasync(int fd) { return callThrough("fdatasync", "fdatasync", fd, 0, 0); }

int close(int fd)
{
    static int (*real)(int);
    if (real == NULL) {
        next("close", &real);
    }
    int error = 0;
    const enum Decision decision = decide(fd, "close", &error);
    const int closed = real(fd);
    if (decision == FAIL) {
        errno = error;
        return -1;
    }
    return closed;
}

/* Whether the call that names the path fails here, with errno set. */
static int failsAt(const char* path, const char* call)
{
    int error = 0;
    if (decideFor(whichPath(path), call, &error) != FAIL) {
        return 0;
    }
    errno = error;
    return 1;
}

int unlink(const char* path)
{
    static int (*real)(const char*);
    if (real == NULL) {
        next("unlink", &real);
    }
    return failsAt(path, "unlink") ? -1 : real(path);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (real == NULL) {
        next("renameat2", &real);
    }
    return failsAt(to, "rename") ? -1 : real(fromDirectory, from, toDirectory, to, flags);
}

static int openThrough(const char* name, const char* path, int flags, mode_t mode)
{
    int (*real)(const char*, int, ...) = NULL;
    next(name, &real);
    if ((flags & O_CREAT) != 0 && failsAt(path, "create")) {
        return -1;
    }
    return real(path, flags, mode);
}

/* The mode argument of an open that creates. */
#define MODE_OF(flags, mode)                                \
    do {                                                    \
        if (((flags) & O_CREAT) != 0) {                     \
            va_list arguments;                              \
            va_start(arguments, flags);                     \
            (mode) = (mode_t)va_arg(arguments, int);        \
            va_end(arguments);                              \
        }                                                   \
    } while (0)

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return openThrough("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return openThrough("open64", path, flags, mode);
}
