// How long a thread of this process has waited to be run, as the kernel
// counts it: the time a busy machine adds to what the thread does, which a
// test that judges one of the library's time bounds leaves out.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace waitedtorun {

// Since the thread started; zero where the kernel does not tell.
inline std::chrono::nanoseconds byThread(pid_t tid = gettid()) {
    std::ifstream stats("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    if (!(stats >> ran >> waited)) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(waited);
}

// The time from its start to now, less what the thread waited to be run
// meanwhile.
class OwnTime {
public:
    explicit OwnTime(pid_t tid = gettid()) : tid_(tid) {}
    std::chrono::milliseconds sinceStart() const {
        const auto took = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(took - (byThread(tid_) - waitedBefore_));
    }

private:
    pid_t tid_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds waitedBefore_ = byThread(tid_);
};

}  // namespace waitedtorun
