// A wait for a flag that another thread sets, for a seam that holds a
// thread while a fork may be under way: it polls without allocating, so that
// a child forked meanwhile finds no lock of the allocator's taken by it.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>

namespace flagwait {

// Until the flag is set; false where `limit` passed first, which only a
// hang outlasts.
inline bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        const timespec pause{0, 200'000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
    return true;
}

}  // namespace flagwait
