// The processes of a case that forks a program beside its open: the
// program, the child it forks and the configuration file's lock, as /proc
// and the kernel show them.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "ConfigE2e.h"
#include "common/ThreadWait.h"

namespace confige2e {

// Polls until `holds()`; false where the time allowed, which only a hang
// outlasts, passed first.
inline bool waitUntil(const std::function<bool()>& holds) {
    return threadwait::waitUntil(holds, std::chrono::seconds(30));
}

// The first child of the process's main thread; 0 where none.
inline pid_t firstChildOf(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

// Whether the process waits for a signal (sigwait): past its fork
// handlers, for a child.
inline bool waitsForASignal(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_rt_sigtimedwait;
}

// Whether the child of this process has ended with all of its threads,
// and is reaped.
inline bool reaped(pid_t process) {
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

// Whether a process could take the configuration file's lock now.
inline bool lockFree() {
    const int fd = open(kConfigFile, O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return taken;
}

}  // namespace confige2e
