// A process that took a file's lock and ended, a child of its holding the
// descriptor on, as `exec 9<file; flock -x 9; sleep 60 &` leaves it: the
// taker that /proc/locks names is gone, and the holder is named nowhere.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace configtest {

class PassedOnLock {
public:
    explicit PassedOnLock(const std::string& path) : path_(path) {
        int control[2];
        int ready[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t taker = fork();
        if (taker == 0) {
            close(control[1]);
            close(ready[0]);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char locked = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
            if (fork() == 0) {
                if (::write(ready[1], &locked, 1) != 1) {
                    _exit(1);
                }
                // Until the test lets go, or is gone.
                char any;
                while (::read(control[0], &any, 1) < 0) {
                }
                _exit(0);
            }
            _exit(0);
        }
        close(control[0]);
        close(ready[1]);
        control_ = control[1];
        waitpid(taker, nullptr, 0);
        char locked = 0;
        holding_ = taker > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 'L';
        close(ready[0]);
        taker_ = taker;
    }
    // Told rather than left to the pipe's end, which other children of the
    // test may hold too; the holder is no child of this process to wait
    // for, so its lock is looked at until it is free.
    ~PassedOnLock() {
        const char go = 'R';
        if (::write(control_, &go, 1) != 1) {
            // The holder is gone already.
        }
        close(control_);
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        for (int tries = 0; holding_ && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && tries < 60000; ++tries) {
            usleep(1000);
        }
        close(fd);
    }
    PassedOnLock(const PassedOnLock&) = delete;
    PassedOnLock& operator=(const PassedOnLock&) = delete;

    bool holding() const { return holding_; }
    // The process that took the lock, ended.
    pid_t taker() const { return taker_; }

private:
    std::string path_;
    int control_ = -1;
    bool holding_ = false;
    pid_t taker_ = -1;
};

}  // namespace configtest
