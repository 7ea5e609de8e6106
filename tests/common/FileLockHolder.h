// Another process that holds the advisory lock of a file, as a program that
// uses the same file (another library's user, a stopped or hung process)
// may hold it for as long as it likes. Forked at construction, before the
// test starts threads of its own; it holds the lock until release() or
// until the test's process ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filelockholder {

class FileLockHolder {
public:
    explicit FileLockHolder(const char* path) {
        int control[2], ready[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Gone with the test's process, even where that is killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(control[1]);
            close(ready[0]);
            const int fd = open(path, O_RDWR | O_CLOEXEC);
            const char locked = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
            if (write(ready[1], &locked, 1) != 1) {
                _exit(1);
            }
            // Until the test lets go, or is gone.
            char any;
            while (read(control[0], &any, 1) < 0) {
            }
            _exit(0);
        }
        close(control[0]);
        close(ready[1]);
        control_ = control[1];
        char locked = 0;
        holding_ = pid_ > 0 && read(ready[0], &locked, 1) == 1 && locked == 'L';
        close(ready[0]);
    }
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;
    ~FileLockHolder() { release(); }

    // Whether it took the lock.
    bool holding() const { return holding_; }

    // Lets the lock go, once the process has ended. Said rather than left to
    // the pipe's end, which the test's other children may hold too.
    void release() {
        if (control_ >= 0) {
            const char go = 'R';
            if (write(control_, &go, 1) != 1) {
                // The holder is gone already.
            }
            close(control_);
            control_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    bool holding_ = false;
};

}  // namespace filelockholder
