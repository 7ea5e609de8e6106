#include "support/FilesKeptFromChildren.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace qxdynlib {

namespace {

constexpr int kSlots = 1024;
// Each slot holds a descriptor plus one; 0 where free.
constinit std::atomic<int> slots[kSlots] = {};
// Forks whose prepare has run, and those whose parent handler has: they
// differ while a fork is under way.
constinit std::atomic<uint64_t> forksBegun{0};
constinit std::atomic<uint64_t> forksEnded{0};
// Opened with the first descriptor registered, and kept: the child's
// handler opens nothing.
constinit std::atomic<int> devNull{-1};

void add(int fd) noexcept {
    if (devNull.load(std::memory_order_relaxed) < 0) {
        const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int none = -1;
        if (opened >= 0 && !devNull.compare_exchange_strong(none, opened)) {
            ::close(opened);
        }
    }
    for (std::atomic<int>& slot : slots) {
        int free = 0;
        if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(free, fd + 1)) {
            return;
        }
    }
}

void remove(int fd) noexcept {
    for (std::atomic<int>& slot : slots) {
        int held = fd + 1;
        if (slot.load(std::memory_order_relaxed) == held && slot.compare_exchange_strong(held, 0)) {
            return;
        }
    }
}

// Whether no fork began since `before`, nor is under way.
bool noForkSince(uint64_t before) noexcept {
    const uint64_t begun = forksBegun.load();
    return begun == before && forksEnded.load() == begun;
}

void dropInChild() noexcept {
    // One thread is left, this one: no fork is under way here.
    forksEnded.store(forksBegun.load());
    const int null = devNull.load();
    for (std::atomic<int>& slot : slots) {
        const int fd = slot.exchange(0) - 1;
        if (fd >= 0 && (null < 0 || dup3(null, fd, O_CLOEXEC) < 0)) {
            ::close(fd);
        }
    }
}

}  // namespace

FilesKeptFromChildren::Forks FilesKeptFromChildren::beforeOpen() noexcept { return Forks{forksBegun.load()}; }

int FilesKeptFromChildren::keep(int fd, Forks before, int flags) noexcept {
    for (;;) {
        add(fd);
        if (noForkSince(before.begun)) {
            return fd;
        }
        remove(fd);
        before = beforeOpen();
        // A fork under way lasts its second at most.
        if (forksEnded.load() != before.begun) {
            sched_yield();
        }
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int fresh = ::open(path, (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (fresh < 0) {
            errno = error;
            return -1;
        }
        fd = fresh;
    }
}

void FilesKeptFromChildren::closing(int fd) noexcept {
    int dropped = 0;
    while ((dropped = flock(fd, LOCK_UN)) != 0 && errno == EINTR) {
    }
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    static_cast<void>(fcntl(fd, F_OFD_SETLK, &whole) == 0);
    remove(fd);
}

int FilesKeptFromChildren::close(int fd) noexcept {
    closing(fd);
    return ::close(fd);
}

ProcessFork::Handlers FilesKeptFromChildren::forkHandlers() noexcept {
    return {[](ProcessFork::Deadline) {
                forksBegun.fetch_add(1);
                return true;
            },
            [] { forksEnded.fetch_add(1); }, [](bool) { dropInChild(); }};
}

}  // namespace qxdynlib
