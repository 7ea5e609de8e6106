// A process forked while its parent's pass holds the configuration file's
// lock: the pass is held before its first change to the folder's files
// (the save of a new simulated device), the parent forks then, and is killed
// while its pass is still held. With the child alive, the lock is free, a
// new process opens the 410, and so does the child: the child keeps no
// descriptor of its parent's file, so the lock lasted no longer than the
// process that took it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ConfigE2e.h"
#include "StepKiller.h"
#include "Users.h"

namespace {

using namespace confige2e;
using namespace std::chrono_literals;

// Only a hang outlasts it.
constexpr auto kAllowed = 30s;

bool waitUntil(const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + kAllowed;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The first child the process lists; 0 where none.
pid_t firstChildOf(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

// Whether the process waits for a signal (sigwait): past its fork
// handlers, for a child.
bool waitsForASignal(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_rt_sigtimedwait;
}

// Whether the child of this process has ended with all of its threads,
// and is reaped.
bool reaped(pid_t process) {
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

// Whether a process could take the file's lock now.
bool lockFree() {
    const int fd = open(kConfigFile, O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return taken;
}

TEST(ForkDuringAPass, TheChildKeepsNoLockOfItsParentsFile) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    writeFile(std::string(kConfigDirectory) + "/new.fake", fakeDevice("F1000", 10));
    bool heldInThePass = false;
    pid_t child = 0;
    bool parentEnded = false;
    bool freeOnceItEnded = false;
    Opened other;
    runHeldBeforeStepAlone({FORKING_OPENER, "Dev1"}, kConfigDirectory, 1, [&] {
        heldInThePass = !lockFree();
        const pid_t parent = firstChildOf(getpid());
        if (parent <= 0 || kill(parent, SIGUSR1) != 0) {
            return;
        }
        waitUntil([&] { return (child = firstChildOf(parent)) > 0 && waitsForASignal(child); });
        kill(parent, SIGKILL);
        parentEnded = waitUntil([&] { return reaped(parent); });
        freeOnceItEnded = lockFree();
        other = runOpener({CONFIG_OPEN_PROGRAM, "Dev1"});
        if (child > 0) {
            kill(child, SIGUSR1);
        }
    });
    EXPECT_TRUE(heldInThePass) << "the pass was held without the file's lock";
    ASSERT_GT(child, 0) << "the parent did not fork";
    EXPECT_TRUE(parentEnded);
    EXPECT_TRUE(freeOnceItEnded) << "the child keeps its parent's lock";
    EXPECT_EQ(other.status, VI_SUCCESS) << other.errors;
    std::printf("another process's open took %lld ms\n", static_cast<long long>(other.took.count()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own open failed: wait status "
                                                                << status;
}

}  // namespace
