// A process forked while its parent's pass holds the configuration file's
// lock: the pass is held before its first change to the folder's files
// (the save of a new simulated device), the parent forks then, and is killed
// while its pass is still held. With the child alive, the lock is free, a
// new process opens the 410, and so does the child: the child keeps no
// descriptor of its parent's file, so the lock lasted no longer than the
// process that took it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ConfigE2e.h"
#include "ForkedProcesses.h"
#include "StepKiller.h"
#include "Users.h"

namespace {

using namespace confige2e;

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
