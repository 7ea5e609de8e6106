/* The simulated 410 board of a scenario, driven with the system calls the
 * library's proxies make: ioctl on the node, commands written to a terminal
 * file, poll and read of time-stamp records. The control functions of the
 * preloaded simdrv are reached with dlsym. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* The four functions below share one simulated board, so its clock and counters carry over from
   one to the next in the order main calls them. Failed checks add up here and decide the exit code
   at the end. */
static int failures = 0;

/* Carries on after a failure, so one run reports them all, but a failed open then also fails the
   calls on its descriptor. The errno printed means something only if the condition's last call set
   it. */
#define CHECK(condition)                                                               \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: %s (errno %d)\n", __FILE__, __LINE__, #condition, errno); \
            ++failures;                                                                \
        }                                                                              \
    } while (0)

static const char node[] = "/dev/tsync0";
static const char pfi0[] = "/dev/tsync0.pfi0";
static const char trig0[] = "/dev/tsync0.trig0";

/* These stay null until main has resolved them, so no function that uses them may run before that. */
static int (*sim_edges)(const char*, uint64_t, uint64_t, uint32_t, uint32_t);
static int (*sim_signal)(const char*, uint64_t, uint64_t, uint32_t, uint32_t);
static int (*sim_inject)(const char*, const char*, unsigned long, long, int, int);
static long long (*sim_query)(const char*, const char*);
static size_t (*sim_commands)(const char*, void*, size_t);
static int (*sim_advance)(const char*, uint64_t);
static void (*sim_setLogging)(int);

static int resolve(void** slot, const char* name)
{
    *slot = dlsym(RTLD_DEFAULT, name);
    if (*slot == NULL) {
        fprintf(stderr, "%s: not found (is simdrv preloaded?)\n", name);
        return 0;
    }
    return 1;
}

/* memcpy keeps the store valid at any byte offset; the value lands in the host's byte order. */
static void put32(unsigned char* at, uint32_t value) { memcpy(at, &value, sizeof value); }
static void put64(unsigned char* at, uint64_t value) { memcpy(at, &value, sizeof value); }

/* Needs a board nothing has touched: it expects the starting time, one reset and one close. It
   leaves the clock at 1600000000000000000, on which outputs() bases its command times. */
static void board(void)
{
    int fd = open(node, O_RDWR);
    CHECK(fd >= 0);
    uint64_t time = 0;
    CHECK(ioctl(fd, 0x80080A23UL, &time) == 0);
    CHECK(time == 1500000000000000000ULL);
    /* The clock stands still between calls and moves by the step given, so the next read is
       exactly 5 higher. */
    CHECK(sim_advance(node, 5) == 0);
    CHECK(ioctl(fd, 0x80080A23UL, &time) == 0);
    CHECK(time == 1500000000000000005ULL);
    time = 1600000000000000000ULL;
    CHECK(ioctl(fd, 0x40080A22UL, &time) == 0);
    CHECK(sim_query(node, "time") == 1600000000000000000LL);

    uint32_t raw = 0;
    CHECK(ioctl(fd, 0x80080A24UL, &raw) == 0);
    CHECK(raw == 600);
    unsigned char firmware[96] = {0};
    CHECK(ioctl(fd, 0xC0080A36UL, firmware) == 0);
    uint32_t word = 0;
    memcpy(&word, firmware + 72, sizeof word);
    CHECK(word == 0x17061512U);
    uint64_t nanovolts = 1250000000ULL;
    CHECK(ioctl(fd, 0x40080A4FUL, &nanovolts) == 0);
    CHECK(sim_query(node, "oscillator") == 1250000000LL);
    uint8_t locked = 0;
    CHECK(ioctl(fd, 0x80080A4AUL, &locked) == 0);
    CHECK(locked == 1);
    CHECK(ioctl(fd, 0x00000A0BUL) == 0);
    CHECK(sim_query(node, "resets") == 1);
    /* The node refuses this request with ENOTTY; timestamps() makes the same request on a
       terminal, where it is served. */
    CHECK(ioctl(fd, 0x80080A4BUL, &raw) == -1 && errno == ENOTTY);
    CHECK(close(fd) == 0);
    CHECK(sim_query(node, "closes") == 1);
}

static void outputs(void)
{
    int fd = open(pfi0, O_RDWR | O_NONBLOCK);
    CHECK(fd >= 0);
    CHECK(sim_query(pfi0, "flags") == (O_RDWR | O_NONBLOCK));
    /* This request answers through the ioctl's return value: 0 before the request that follows, 1
       after it. */
    CHECK(ioctl(fd, 0x00000A27UL) == 0);
    CHECK(ioctl(fd, 0x00000A25UL) == 0);
    CHECK(ioctl(fd, 0x00000A27UL) == 1);

    /* Three 32-byte commands lie back to back at offsets 0, 32 and 64, with first words 0, 1 and
       4. The first carries its time at byte 16, one past the board's clock. */
    unsigned char commands[96] = {0};
    put32(commands + 0, 0);
    put32(commands + 8, 1);
    put64(commands + 16, 1600000000000000001ULL);
    put32(commands + 32, 1);
    put64(commands + 40, 1600000000000001000ULL);
    put64(commands + 48, UINT64_MAX);
    put32(commands + 56, 10);
    put32(commands + 60, 10);
    put32(commands + 64, 4);
    for (int i = 0; i < 3; ++i) {
        CHECK(write(fd, commands + 32 * i, 32) == 32);
    }
    /* Its time equals the board's clock, so the write fails with ETIME, while the command timed
       one later was taken. */
    unsigned char tooSoon[32] = {0};
    put64(tooSoon + 16, 1600000000000000000ULL);
    CHECK(write(fd, tooSoon, sizeof tooSoon) == -1 && errno == ETIME);
    unsigned char accepted[96] = {0};
    CHECK(sim_commands(pfi0, accepted, sizeof accepted) == sizeof accepted);
    CHECK(memcmp(accepted, commands, sizeof commands) == 0);
    CHECK(close(fd) == 0);
}

static void timestamps(void)
{
    int fd = open(trig0, O_RDWR | O_NONBLOCK);
    CHECK(fd >= 0);
    uint32_t count = 0;
    /* The count is refused with EPERM until the next ioctl has configured the terminal. */
    CHECK(ioctl(fd, 0x80080A4BUL, &count) == -1 && errno == EPERM);
    uint32_t config[3] = {0, 1, 1000};
    CHECK(ioctl(fd, 0x40080A28UL, config) == 0);

    struct pollfd entry = {fd, POLLIN, 0};
    CHECK(poll(&entry, 1, 0) == 0);
    CHECK(sim_edges(trig0, 1000, 10, 3, 1) == 0);
    CHECK(poll(&entry, 1, 10000) == 1 && (entry.revents & POLLIN) != 0);
    unsigned char records[4 * 16];
    /* Edges from 1000 every 10 give 1000, 1010 and 1020. The buffer has room for four 16-byte
       records but three wait, so the read returns 48. The last record starts at byte 32 with its
       stamp 8 bytes in, hence 1020. */
    CHECK(read(fd, records, sizeof records) == 48);
    uint64_t stamp = 0;
    memcpy(&stamp, records + 32 + 8, sizeof stamp);
    CHECK(records[32] == 1 && stamp == 1020);
    entry.revents = 0;
    /* The read emptied the FIFO: poll finds nothing, and the non-blocking read fails instead of
       sleeping. */
    CHECK(poll(&entry, 1, 0) == 0);
    CHECK(read(fd, records, sizeof records) == -1 && errno == EAGAIN);

    /* A signal tops the FIFO up when the program counts. */
    CHECK(sim_signal(trig0, 5000, 100, 0, 2) == 0);
    CHECK(ioctl(fd, 0x80080A4BUL, &count) == 0);
    CHECK(count == 1000);

    /* An injected interruption of poll. */
    CHECK(sim_inject(trig0, "poll", 0, -1, EINTR, 1) == 0);
    CHECK(poll(&entry, 1, 10000) == -1 && errno == EINTR);
    CHECK(ioctl(fd, 0x00000A29UL) == 0);
    /* The signal's stamps were counted but not read; the ioctl before this leaves none waiting. */
    CHECK(sim_query(trig0, "waiting") == 0);
    CHECK(close(fd) == 0);
}

static void paths(void)
{
    int fd = open("/dev/tsync0.star12", O_RDWR | O_NONBLOCK);
    CHECK(fd >= 0);
    if (fd >= 0) {
        close(fd);
    }
    errno = 0;
    CHECK(open("/dev/tsync0.pfi3", O_RDWR | O_NONBLOCK) == -1 && errno == ENOENT);
    errno = 0;
    CHECK(open("/dev/tsync1", O_RDWR) == -1 && errno == ENOENT);
}

int main(void)
{
    if (!resolve((void**)&sim_edges, "sim_410_edges") || !resolve((void**)&sim_signal, "sim_410_signal") ||
        !resolve((void**)&sim_inject, "sim_410_inject") || !resolve((void**)&sim_query, "sim_410_query") ||
        !resolve((void**)&sim_commands, "sim_410_commands") || !resolve((void**)&sim_advance, "sim_410_advance") ||
        !resolve((void**)&sim_setLogging, "sim_drv_setLogging")) {
        return 1;
    }
    /* The board keeps the commands written only while simdrv's log is on. */
    sim_setLogging(1);
    board();
    outputs();
    timestamps();
    paths();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
