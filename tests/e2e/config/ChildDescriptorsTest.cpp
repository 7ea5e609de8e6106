// What a process forked from one that uses the configuration folder holds
// of the folder's files.
//
// A program's first open, which makes the configuration file (aside, locked,
// then linked into place) and its pending copy, then saves, is held before
// each of its changes to the folder's files in turn; the program forks
// there and is killed while its open is still held. The child holds no
// descriptor of any file of the folder, no file there stays locked, and a
// new process opens the 220T, as does the child.
//
// And after a pass that saved, the files that the program opens itself take
// the numbers of the descriptors that the pass closed: a child forked then
// reads each of them as the program's own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "ForkedProcesses.h"
#include "StepKiller.h"
#include "Users.h"

namespace {

using namespace confige2e;

// The 220T that the scenario names Router in its stored file.
constexpr char kRouterToken[] = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";

// The names of the folder's entries.
std::vector<std::string> folderEntries() {
    std::vector<std::string> names;
    DIR* folder = opendir(kConfigDirectory);
    if (folder == nullptr) {
        return names;
    }
    for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(folder);
    return names;
}

// The folder as the machine's scenario made it, before any open: the
// configuration file, its copy and whatever was made aside for them gone.
void withoutTheConfigurationFile() {
    const std::set<std::string> kept = {"syncConfig.txt", "sim.fake"};
    for (const std::string& name : folderEntries()) {
        if (kept.count(name) == 0) {
            unlink((std::string(kConfigDirectory) + "/" + name).c_str());
        }
    }
}

// The process's descriptors that name a file of the folder, as "fd -> path".
std::vector<std::string> folderDescriptorsOf(pid_t process) {
    std::vector<std::string> found;
    const std::string fds = "/proc/" + std::to_string(process) + "/fd";
    DIR* folder = opendir(fds.c_str());
    if (folder == nullptr) {
        found.push_back("(no " + fds + ")");
        return found;
    }
    const std::string prefix = std::string(kConfigDirectory) + "/";
    for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const std::string target = stepkiller::linkTarget(fds + "/" + entry->d_name);
        if (target.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(std::string(entry->d_name) + " -> " + target);
        }
    }
    closedir(folder);
    return found;
}

// The files of the folder whose lock another process holds.
std::vector<std::string> lockedFiles() {
    std::vector<std::string> locked;
    for (const std::string& name : folderEntries()) {
        const std::string path = std::string(kConfigDirectory) + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            locked.push_back(name);
        }
        close(fd);
    }
    return locked;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : ", ") + line;
    }
    return text.empty() ? "none" : text;
}

TEST(ChildDescriptors, AChildForkedAtAnyChangeOfTheFirstOpenKeepsNoneOfTheFoldersFiles) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The name that the first open gives the 220T, which the file names by
    // another before.
    withoutTheConfigurationFile();
    runOpener({CONFIG_OPEN_PROGRAM, "Router"});
    const std::string name = aliases()[kRouterToken];
    ASSERT_FALSE(name.empty()) << readFile(kConfigFile);
    withoutTheConfigurationFile();
    const StepRun counted = runHeldBeforeEveryStep({CONFIG_OPEN_PROGRAM, name}, kConfigDirectory, {});
    ASSERT_EQ(counted.status, 0);
    const unsigned changes = counted.changes;
    ASSERT_GT(changes, 3U) << "the first open makes the file, its copy and a save";
    std::printf("the first open makes %u changes to the folder's files\n", changes);
    for (unsigned step = 1; step <= changes; ++step) {
        SCOPED_TRACE("forked before change " + std::to_string(step) + " of " + std::to_string(changes));
        withoutTheConfigurationFile();
        bool held = false;
        pid_t child = 0;
        std::vector<std::string> kept{"(not looked at)"};
        bool parentEnded = false;
        std::vector<std::string> locked{"(not looked at)"};
        Opened other;
        const StepRun run = runHeldBeforeStepAlone({FORKING_OPENER, name}, kConfigDirectory, step, [&] {
            held = true;
            const pid_t parent = firstChildOf(getpid());
            if (parent <= 0 || kill(parent, SIGUSR1) != 0) {
                return;
            }
            if (!waitUntil([&] { return (child = firstChildOf(parent)) > 0 && waitsForASignal(child); })) {
                return;
            }
            kept = folderDescriptorsOf(child);
            kill(parent, SIGKILL);
            parentEnded = waitUntil([&] { return reaped(parent); });
            locked = lockedFiles();
            other = runOpener({CONFIG_OPEN_PROGRAM, name});
            kill(child, SIGUSR1);
        });
        ASSERT_TRUE(held) << "the open ended with " << run.status << " before change " << step;
        ASSERT_GT(child, 0) << "the program did not fork";
        EXPECT_TRUE(parentEnded);
        EXPECT_TRUE(kept.empty()) << "the child holds " << joined(kept);
        EXPECT_TRUE(locked.empty()) << "with its parent gone, locked: " << joined(locked);
        EXPECT_EQ(other.status, VI_SUCCESS) << other.errors;
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own open: wait status " << status;
    }
}

TEST(ChildDescriptors, AfterAPassThatSavedTheProgramsOwnFilesAreItsOwnInAChild) {
    // The file's record of Sim lacks its serial number: the pass saves.
    ASSERT_EQ(openAndClose("Dev1"), kOpenedPxi410);
    ASSERT_NE(readFile(kConfigFile).find("F0000001"), std::string::npos) << "the pass did not save";
    char name[] = "/tmp/own-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;
    constexpr int kFiles = 8;
    std::vector<int> own;
    std::vector<std::string> texts;
    for (int k = 0; k < kFiles; ++k) {
        texts.push_back("own file " + std::to_string(k));
        const std::string path = folder + "/" + std::to_string(k);
        writeFile(path, texts.back());
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        own.push_back(fd);
    }
    const pid_t child = fork();
    if (child == 0) {
        int unread = 0;
        for (int k = 0; k < kFiles; ++k) {
            char buffer[64] = {};
            const std::string& text = texts[static_cast<std::size_t>(k)];
            const ssize_t n = pread(own[static_cast<std::size_t>(k)], buffer, sizeof buffer, 0);
            unread += n == static_cast<ssize_t>(text.size()) && std::memcmp(buffer, text.data(), text.size()) == 0
                          ? 0
                          : 1;
        }
        _exit(unread);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "files of the program's read otherwise in the child";
    for (int k = 0; k < kFiles; ++k) {
        close(own[static_cast<std::size_t>(k)]);
        unlink((folder + "/" + std::to_string(k)).c_str());
    }
    rmdir(folder.c_str());
}

}  // namespace
