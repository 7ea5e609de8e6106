// Where a thread of this process waits, as the kernel shows it: for a test
// that must act while a call is blocked at a known point (a file lock, a
// FIFO), whatever the load of the machine.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace threadwait {

inline std::string taskFile(pid_t tid, const char* name) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::string text;
    std::getline(file, text);
    return text;
}

// The number of the system call the thread is blocked in; -1 while it runs.
inline long blockedInSyscall(pid_t tid) {
    const std::string text = taskFile(tid, "syscall");
    return text.empty() || text == "running" ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

// Whether it is blocked in a futex call on `word`: waiting for the lock
// whose first word that is.
inline bool waitsOnFutex(pid_t tid, const void* word) {
    std::istringstream text(taskFile(tid, "syscall"));
    long number = -1;
    unsigned long address = 0;
    text >> number >> std::hex >> address;
    return number == SYS_futex && address == reinterpret_cast<unsigned long>(word);
}

// The kernel function in which it sleeps; "" or "0" where none is shown.
inline std::string sleepsIn(pid_t tid) { return taskFile(tid, "wchan"); }

// Polls until `holds()`; false where `limit` passed first.
template <class Holds>
bool waitUntil(Holds&& holds, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether it sleeps on the monotonic clock, as the library does between
// two tries of a lock: a file lock, or a lock of its own where it waits
// without the system's timed lock (under a thread checker, say).
inline bool sleepsBetweenTries(pid_t tid) {
    const std::string sleeping = std::to_string(SYS_clock_nanosleep) + " 0x" + std::to_string(CLOCK_MONOTONIC) + " ";
    return taskFile(tid, "syscall").rfind(sleeping, 0) == 0;
}

// Whether it waits for the lock whose first word that is, by the system's
// lock or by tries.
inline bool waitsForALock(pid_t tid, const void* word) { return waitsOnFutex(tid, word) || sleepsBetweenTries(tid); }

// How long a look for a thread that is to come to a wait goes on: far
// beyond what the slowest machine takes to bring it there, so that only a
// hang runs it out.
inline constexpr std::chrono::seconds kHang{60};

// Whether the thread waits for a file lock that another process holds, as
// the library waits for one. Between two sleeps it runs, and a loaded
// machine may keep it from running for long, so it is looked at until it
// sleeps between two tries, however long that takes; `over()` says that
// its wait has ended (its call returned), and then it waits no more.
template <class Over>
bool waitsForAFileLock(pid_t tid, Over&& over) {
    const auto until = std::chrono::steady_clock::now() + kHang;
    for (;;) {
        if (sleepsBetweenTries(tid)) {
            return true;
        }
        if (over() || std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline bool waitsForAFileLock(pid_t tid) {
    return waitsForAFileLock(tid, [] { return false; });
}

}  // namespace threadwait
