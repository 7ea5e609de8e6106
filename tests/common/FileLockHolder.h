// Another process that holds the advisory lock of a file, as a program that
// uses the same file (another library's user, a stopped or hung process,
// any user who may read it) may hold it for as long as it likes. Forked at
// construction, before the test starts threads of its own; it holds the
// lock until release() or until the test's process ends. A lease holder
// is its twin: it holds a read lease on a file of its user's, and lets it
// go when the kernel tells it that another process opens the file for
// writing, or, where it is told to hold on, never (the kernel then breaks
// the lease itself, after fs.lease-break-time).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace filelockholder {

// A child process that takes something on the path as the user and holds
// it until it is let go or the test's process ends.
class Holder {
public:
    // `take` runs in the child, as the user, and tells whether it took it.
    Holder(const char* path, uid_t user, const std::function<bool(const char* path)>& take) {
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
            const bool became = user == 0 || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
            const char locked = became && take(path) ? 'L' : 'F';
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
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { release(); }

    // Whether it took what it holds.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

    // Lets it go, once the process has ended. Said rather than left to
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

// Opened for reading, as any user who may read the file can lock it.
class FileLockHolder : public Holder {
public:
    explicit FileLockHolder(const char* path, uid_t user = 0)
        : Holder(path, user, [](const char* file) {
              const int fd = open(file, O_RDONLY | O_CLOEXEC);
              return fd >= 0 && flock(fd, LOCK_EX) == 0;
          }) {}
};

// The leased file's descriptor, in the holder's process.
inline int leasedFile = -1;

class LeaseHolder : public Holder {
public:
    LeaseHolder(const char* path, uid_t user, bool holdsOn)
        : Holder(path, user, [holdsOn](const char* file) {
              leasedFile = open(file, O_RDONLY | O_CLOEXEC);
              struct sigaction told {};
              told.sa_handler = holdsOn ? SIG_IGN : +[](int) { fcntl(leasedFile, F_SETLEASE, F_UNLCK); };
              sigemptyset(&told.sa_mask);
              return leasedFile >= 0 && sigaction(SIGIO, &told, nullptr) == 0 &&
                     fcntl(leasedFile, F_SETLEASE, F_RDLCK) == 0;
          }) {}
};

}  // namespace filelockholder
