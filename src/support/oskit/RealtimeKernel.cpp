#include "support/oskit/RealtimeKernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "support/oskit/Sleep.h"

namespace qx::oskit {

namespace {

std::atomic<bool> decided{false};
bool realtime = false;
std::atomic<uint32_t> probeLock{0};

void takeProbeLock() {
    uint32_t pause = 0;
    while ((probeLock.fetch_or(1u, std::memory_order_acquire) & 1u) != 0) {
        sleepMilliseconds(pause);
        if (pause < 100) {
            ++pause;
        }
    }
}

class ProbeLockGuard {
public:
    ProbeLockGuard() { takeProbeLock(); }
    ~ProbeLockGuard() { probeLock.store(0, std::memory_order_release); }
    ProbeLockGuard(const ProbeLockGuard&) = delete;
    ProbeLockGuard& operator=(const ProbeLockGuard&) = delete;
};

}  // namespace

bool readRealtimeFlag(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char byte = 0;
    const bool set = read(fd, &byte, 1) == 1 && byte == '1';
    close(fd);
    return set;
}

bool isRealtimeKernel() {
    if (decided.load(std::memory_order_acquire)) {
        return realtime;
    }
    ProbeLockGuard guard;
    if (!decided.load(std::memory_order_relaxed)) {
        realtime = readRealtimeFlag("/sys/kernel/realtime");
        decided.store(true, std::memory_order_release);
    }
    return realtime;
}

namespace {

// Decided when the library is loaded, so that no fork on another thread
// finds the probe's lock held and the child's first mutex waits for good.
[[maybe_unused]] const bool decidedAtLoad = isRealtimeKernel();

}  // namespace

}  // namespace qx::oskit
