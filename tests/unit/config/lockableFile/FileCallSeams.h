// Calls of the lockable file into the system that its tests watch or
// change. The library's code is linked into the test program, so its calls
// come here first; each then makes the real system call. Included by one
// source of a test program only.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace fileseams {

// The sleeps of the creation retries; the sleep itself still happens.
inline int sleepCalls = 0;
inline long sleepNanoseconds = 0;

// What another process does at the pending copy's name right before each
// rename that gives that name, in turn.
inline std::vector<std::function<void(const std::string&)>> beforeCopyRenames;
// What another process does right after a rename gave a name that is not
// the copy's, with that name.
inline std::function<void(const std::string&)> afterOtherRename;
// What another process does right before each rename or link that gives a
// name, with the name it gives it from and that name.
inline std::function<void(const std::string& from, const std::string& to)> beforeNaming;

// A file system whose renames take no flags, or no exchange alone, and one
// that makes no links.
inline bool renamesWithoutFlags = false;
inline bool renamesWithoutExchange = false;
inline bool linksRefused = false;
// Renames that would give the copy's name fail, as a failing disk fails them.
inline bool copyRenamesFail = false;

// The calls that make names and contents durable, in their order, while
// logging: "fsync PATH" and "rename FROM TO".
inline bool logging = false;
inline std::vector<std::string> log;

// Seconds added to the real-time clock, as if that much time had passed,
// and to the monotonic clock.
inline std::atomic<time_t> clockAhead{0};
inline std::atomic<time_t> monotonicAhead{0};
// The nanoseconds of the real-time clock's second, where set (0 to 999999999).
inline std::atomic<long> realTimeNanoseconds{-1};

// While set, the monotonic clock stands still but for its sleeps, which
// take no time: each moves it on by what it would have slept, then runs
// what the test does at that moment, in the sleeping thread. However
// slowly a loaded machine runs the program, none of that time passes on
// this clock.
inline std::atomic<bool> sleepsTakeNoTime{false};
inline std::atomic<long long> virtualMonotonicNanoseconds{0};
inline std::function<void()> afterEachSleep;

inline std::string pathOf(int fd) {
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

inline bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace fileseams

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    ++fileseams::sleepCalls;
    fileseams::sleepNanoseconds = request->tv_sec * 1'000'000'000L + request->tv_nsec;
    return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
    using namespace fileseams;
    const std::string name = to;
    const bool copys = endsWith(name, ".new");
    if (beforeNaming) {
        beforeNaming(from, name);
    }
    if (copys && !beforeCopyRenames.empty()) {
        const auto action = beforeCopyRenames.front();
        beforeCopyRenames.erase(beforeCopyRenames.begin());
        action(name);
    }
    if ((renamesWithoutFlags && flags != 0) || (renamesWithoutExchange && (flags & RENAME_EXCHANGE) != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (copys && copyRenamesFail) {
        errno = EIO;
        return -1;
    }
    const int renamed = static_cast<int>(syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags));
    const int error = errno;
    if (renamed == 0 && logging) {
        log.push_back("rename " + std::string(from) + " " + name);
    }
    if (renamed == 0 && !copys && afterOtherRename) {
        afterOtherRename(name);
    }
    errno = error;
    return renamed;
}

extern "C" int link(const char* from, const char* to) {
    if (fileseams::beforeNaming) {
        fileseams::beforeNaming(from, to);
    }
    if (fileseams::linksRefused) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_link, from, to));
}

extern "C" int fsync(int fd) {
    if (fileseams::logging) {
        fileseams::log.push_back("fsync " + fileseams::pathOf(fd));
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
    const int read = static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    if (read == 0 && clock == CLOCK_REALTIME) {
        now->tv_sec += fileseams::clockAhead;
        if (fileseams::realTimeNanoseconds >= 0) {
            now->tv_nsec = fileseams::realTimeNanoseconds;
        }
    }
    if (read == 0 && clock == CLOCK_MONOTONIC) {
        if (fileseams::sleepsTakeNoTime) {
            const long long nanoseconds = fileseams::virtualMonotonicNanoseconds;
            now->tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
            now->tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        }
        now->tv_sec += fileseams::monotonicAhead;
    }
    return read;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
    if (fileseams::sleepsTakeNoTime && clock == CLOCK_MONOTONIC && flags == 0) {
        fileseams::virtualMonotonicNanoseconds += request->tv_sec * 1'000'000'000LL + request->tv_nsec;
        if (fileseams::afterEachSleep) {
            fileseams::afterEachSleep();
        }
        return 0;
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remaining) == 0 ? 0 : errno;
}
