#include "support/FilesKeptFromChildren.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace qxdynlib {

namespace {

// A page of slots and the link to the next: chunks are mapped as the room
// fills, never unmapped, and linked once.
struct Chunk {
    static constexpr int kSlots = 1022;
    // Each slot holds a descriptor plus one; 0 where free.
    std::atomic<int> slots[kSlots];
    std::atomic<Chunk*> next;
};
constinit Chunk first{};

// Forks whose prepare has run, and those whose parent handler has: they
// differ while a fork is under way.
constinit std::atomic<uint64_t> forksBegun{0};
constinit std::atomic<uint64_t> forksEnded{0};
// This thread's own fork under way, 0 or 1: what its handlers open is
// registered before its copy of the process is made.
constinit thread_local uint64_t forkingHere = 0;
// Opened with the first descriptor registered, and kept: the child's
// handler opens nothing.
constinit std::atomic<int> devNull{-1};

// However long the program's own fork handlers take, an open waits no
// longer for a fork of another thread's to end.
constexpr std::chrono::seconds kForkPatience{10};

// keep()'s own failures, beside the errno of a reopen: no open gives them.
constexpr int kNoRoom = ENOBUFS;
constexpr int kForkStillUnderWay = ETIME;
constexpr int kNoProcSelf = ENOTSUP;

bool add(int fd) noexcept {
    if (devNull.load(std::memory_order_relaxed) < 0) {
        const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int none = -1;
        if (opened >= 0 && !devNull.compare_exchange_strong(none, opened)) {
            ::close(opened);
        }
    }
    for (Chunk* chunk = &first;;) {
        for (std::atomic<int>& slot : chunk->slots) {
            int free = 0;
            if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(free, fd + 1)) {
                return true;
            }
        }
        Chunk* next = chunk->next.load();
        if (next == nullptr) {
            void* memory = mmap(nullptr, sizeof(Chunk), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                return false;
            }
            Chunk* made = new (memory) Chunk{};
            if (chunk->next.compare_exchange_strong(next, made)) {
                next = made;
            } else {
                munmap(memory, sizeof(Chunk));
            }
        }
        chunk = next;
    }
}

void remove(int fd) noexcept {
    for (Chunk* chunk = &first; chunk != nullptr; chunk = chunk->next.load()) {
        for (std::atomic<int>& slot : chunk->slots) {
            int held = fd + 1;
            if (slot.load(std::memory_order_relaxed) == held && slot.compare_exchange_strong(held, 0)) {
                return;
            }
        }
    }
}

// Waits until no fork of another thread's is under way; false where one
// still was after the patience.
bool othersForksEnded() noexcept {
    const auto until = std::chrono::steady_clock::now() + kForkPatience;
    for (unsigned tries = 0; FilesKeptFromChildren::beforeOpen().underWay; ++tries) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        if (tries < 64) {
            sched_yield();
        } else {
            const timespec pause{0, 1'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        }
    }
    return true;
}

// A new description of the file that the descriptor names; -1, with
// errno, where none was made.
int reopen(int fd, int flags) noexcept {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int fresh = ::open(path, (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC);
    // The descriptor is open: only a /proc that is missing, or that is not
    // this process's, has no such name. The file itself may well be there.
    if (fresh < 0 && errno == ENOENT) {
        errno = kNoProcSelf;
    }
    return fresh;
}

void dropInChild() noexcept {
    // One thread is left, this one: no fork is under way here.
    forkingHere = 0;
    forksEnded.store(forksBegun.load());
    const int null = devNull.load();
    for (Chunk* chunk = &first; chunk != nullptr; chunk = chunk->next.load()) {
        for (std::atomic<int>& slot : chunk->slots) {
            const int fd = slot.exchange(0) - 1;
            if (fd >= 0 && (null < 0 || dup3(null, fd, O_CLOEXEC) < 0)) {
                ::close(fd);
            }
        }
    }
}

}  // namespace

FilesKeptFromChildren::Forks FilesKeptFromChildren::beforeOpen() noexcept {
    // Ended first: a fork that began before begun is read, and had not
    // ended when ended was, is seen under way.
    const uint64_t ended = forksEnded.load();
    const uint64_t begun = forksBegun.load();
    return Forks{begun, begun - ended > forkingHere};
}

int FilesKeptFromChildren::keep(int fd, Forks before, int flags) noexcept {
    for (;;) {
        if (!add(fd)) {
            ::close(fd);
            errno = kNoRoom;
            return -1;
        }
        // A fork whose copy of the process came between the open and the
        // registration had either begun before beforeOpen() and not ended,
        // or began after it.
        if (!before.underWay && forksBegun.load() == before.begun) {
            return fd;
        }
        remove(fd);
        // Opened again while a fork is under way, it could come into that
        // child too.
        if (!othersForksEnded()) {
            ::close(fd);
            errno = kForkStillUnderWay;
            return -1;
        }
        before = beforeOpen();
        const int fresh = reopen(fd, flags);
        const int error = errno;
        ::close(fd);
        if (fresh < 0) {
            errno = error;
            return -1;
        }
        fd = fresh;
    }
}

std::string FilesKeptFromChildren::whyNotKept(int error) {
    if (error == kNoRoom) {
        return "no room was left to note its descriptor, which every child of this process must drop";
    }
    const std::string during = "it was opened while another thread forked, and ";
    if (error == kForkStillUnderWay) {
        return during + "that fork was still under way after " + std::to_string(kForkPatience.count()) +
               " s: no descriptor of it could be made that no child shares";
    }
    const std::string again = during + "it could not be opened again with a description that no child shares: ";
    if (error == kNoProcSelf) {
        return again + "/proc/self/fd, through which it is opened again, is not there (/proc is not mounted, or is "
                       "not of this process's namespace)";
    }
    char buffer[256];
    return again + strerror_r(error, buffer, sizeof buffer);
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
                ++forkingHere;
                return true;
            },
            [] {
                --forkingHere;
                forksEnded.fetch_add(1);
            },
            [](bool) { dropInChild(); }};
}

}  // namespace qxdynlib
