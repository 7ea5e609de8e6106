// What a process-wide lock guards, built outside that lock: one build at a
// time, and the threads that need what it builds meanwhile wait for its end
// without the lock. The build may wait for a file lock, a file, or a
// library's load or set-up, for as long as another process or a slow
// device makes it; whoever takes the lock (a fork's handler, the exit's
// teardown) then waits for none of that.
//
// The caller holds the lock for begin(), end() and spoil(), and not for
// wait(); obtain() makes the whole round.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qxdynlib {

class BuildAside {
public:
    // True: no build is under way, and the caller makes one, then calls
    // end(), also where the build fails. False: another thread's is under
    // way; the caller lets the lock go, waits with the ticket, and looks
    // again.
    bool begin(uint32_t& ticket) noexcept {
        if (!underWay_) {
            underWay_ = true;
            spoiled_ = false;
            return true;
        }
        ticket = ends_.load();
        return false;
    }

    // False where spoil() came during the build: what it made is out of
    // date, and is not to be kept.
    bool end() noexcept {
        underWay_ = false;
        ends_.fetch_add(1);
        ends_.notify_all();
        return !spoiled_;
    }

    // What the build under way makes, if any, is out of date.
    void spoil() noexcept { spoiled_ = true; }

    // Until the build under way at begin() has ended.
    void wait(uint32_t ticket) const noexcept { ends_.wait(ticket); }

    // In a forked child, with the lock free there: a build under way in the
    // parent was another thread's, which the child has not.
    void forgetInChild() noexcept { underWay_ = false; }

    // What `current()` gives under `mutex` once that is not empty, built
    // first by this thread where no other's build is under way: `build()`
    // runs without the mutex, then `keep(built, inDate)` under it, and the
    // built value is returned. A build that throws keeps nothing.
    template <class Mutex, class Current, class Build, class Keep>
    auto obtain(Mutex& mutex, Current&& current, Build&& build, Keep&& keep) -> decltype(build()) {
        {
            std::unique_lock<Mutex> lock(mutex);
            uint32_t ticket = 0;
            while (!current() && !begin(ticket)) {
                lock.unlock();
                wait(ticket);
                lock.lock();
            }
            if (auto ready = current()) {
                return ready;
            }
        }
        decltype(build()) built{};
        try {
            built = build();
        } catch (...) {
            const std::lock_guard<Mutex> lock(mutex);
            end();
            throw;
        }
        const std::lock_guard<Mutex> lock(mutex);
        keep(built, end());
        return built;
    }

private:
    bool underWay_ = false;
    bool spoiled_ = false;
    std::atomic<uint32_t> ends_{0};
};

}  // namespace qxdynlib
