// The waits of the lockable file on a clock of the test's, and what a wait
// ends with. Brings the file calls' seams with it: included by one source
// of a test program only.
#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "unit/config/lockableFile/FileCallSeams.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/Exception.h"
#include "unit/config/LineCapture.h"

namespace filewaits {

// The failure's detail without the members that name the raising line.
inline std::string withoutSite(const std::string& json) {
    static const std::regex site(R"("file":"[^"]*","line":[0-9]+,)");
    return std::regex_replace(json, site, "");
}

struct Raised {
    int32_t code = 0;
    std::string detail;
};

inline Raised raisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const qxerr::Exception& e) {
        return {e.code(), withoutSite(e.what())};
    }
    return {};
}

// A wait's sleeps that take no time, on a monotonic clock that nothing
// else moves on: each sleep moves it on by what it would have slept, and
// what the test does at a moment of that clock happens in the sleep that
// passes it, so that nothing the waiter does comes between, and it is done
// before the clock moves on. What the program takes, however slowly a
// loaded machine runs it, takes none of the wait's time. An open whose
// waits are judged is made on this clock, once it stands. Far beyond any
// wait's end, the program stops: the wait would not end.
class VirtualTime {
public:
    VirtualTime() {
        timespec now{};
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
        fileseams::virtualMonotonicNanoseconds = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
        fileseams::afterEachSleep = [this] { run(); };
        fileseams::sleepsTakeNoTime = true;
        start_ = std::chrono::steady_clock::now();
    }
    ~VirtualTime() {
        fileseams::sleepsTakeNoTime = false;
        fileseams::afterEachSleep = nullptr;
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Does the action once the wait has slept past `at`; actions come in
    // the order of their times.
    void at(std::chrono::milliseconds at, std::function<void()> action) {
        actions_.push_back({at, std::move(action)});
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    }
    // The sleeps of waits so far.
    int sleeps() const { return sleeps_; }
    // The kernel ends a lease that its holder keeps after fs.lease-break-time
    // (45 s) of real time, however slowly a loaded machine runs the tries
    // of the wait for it: once the wait has looked whom it waits for, the
    // clock passes on at once to shortly before `until`, with no try
    // between, so that few tries come before the lease is let go or the
    // wait ends.
    void passOnWhileALeaseIsHeld(std::chrono::milliseconds until) {
        at(std::chrono::milliseconds(1100), [until] {
            fileseams::virtualMonotonicNanoseconds +=
                std::chrono::nanoseconds(until - std::chrono::milliseconds(1600)).count();
        });
    }

private:
    void run() {
        ++sleeps_;
        while (!actions_.empty() && elapsed() >= actions_.front().first) {
            const std::function<void()> action = std::move(actions_.front().second);
            actions_.erase(actions_.begin());
            action();
        }
        if (elapsed() > std::chrono::hours(1)) {
            std::fprintf(stderr, "a wait went on for an hour\n");
            std::abort();
        }
    }

    std::chrono::steady_clock::time_point start_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> actions_;
    int sleeps_ = 0;
};

// How long a wait took, what it raised, and the debug lines it printed.
struct WaitOutcome {
    std::chrono::milliseconds took{0};
    Raised raised;
    std::vector<std::string> lines;
};

inline WaitOutcome waitFor(VirtualTime& time, const std::function<void()>& action) {
    configtest::LineCapture capture;
    WaitOutcome outcome;
    outcome.raised = raisedBy(action);
    outcome.took = time.elapsed();
    outcome.lines = configtest::LineCapture::lines();
    return outcome;
}

inline std::string process(pid_t pid) { return "process " + std::to_string(pid); }

}  // namespace filewaits
