// What the configuration's pending copy may be when a process opens a
// device, through the built library: anything a user or an earlier save
// may have left at its path. Every open goes on with the file as it should
// be, no link's target changes, and no one gains through the copy a write
// the file would not allow.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "StepKiller.h"

namespace {

using namespace confige2e;

const std::string kPendingCopy = std::string(kConfigFile) + ".new";
// Outside the configuration folder, where only root may write.
const std::string kTarget = "/var/lib/secret";
constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
// The machine's "users" group, of which its group file lists no member.
constexpr gid_t kUsers = 100;

// One stored simulated device, present without a file of its own.
std::string storedConfiguration(const std::string& alias) {
    return R"({"version":1,"oldest_compatible_version":1,"devices":{"FAKE:TAMSA:kept":{"alias":")" + alias +
           R"(","serial_number":"","simulated":true,"device_id":23377,"subsystem_id":18,)"
           R"("pxi_chassis_number":-1,"pxi_slot_number":-1}}})";
}

// A member that no save writes back, so that the next open saves.
std::string needingASave(const std::string& configuration) {
    return configuration.substr(0, configuration.size() - 1) + R"(,"written_by":"hand"})";
}

// The pending copy of a save from old to text as this library writes it.
std::string pendingCopy(const std::string& old, const std::string& text) {
    return "tamsa.config pending write 1 " + std::to_string(old.size()) + " " + std::to_string(text.size()) + "\n" +
           old + text;
}

struct Opened {
    ViStatus status = VI_SUCCESS;
    std::string errors;  // the program's standard error, debug lines too
};

// A user of the simulated machine and its groups, the first its own.
struct User {
    uid_t uid;
    std::vector<gid_t> groups;
};

// In a child process: from root to the user, with the user's groups only.
bool become(const User& user) {
    return user.uid == kRoot || (setgroups(user.groups.size(), user.groups.data()) == 0 &&
                                 setgid(user.groups.front()) == 0 && setuid(user.uid) == 0);
}

// Whether the action, run as the user in a process of its own, succeeded.
bool as(const User& user, const std::function<bool()>& action) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(become(user) && action() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opens the name in a process of its own as the user.
Opened openAs(const User& user, const std::string& name) {
    Opened opened;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        opened.status = -1;
        return opened;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (!become(user)) {
            _exit(120);
        }
        char* argv[] = {const_cast<char*>(CONFIG_OPEN_PROGRAM), const_cast<char*>(name.c_str()), nullptr};
        execve(argv[0], argv, environ);
        _exit(121);
    }
    close(pipeFds[1]);
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        opened.errors.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        opened.status = -1;
    } else if (WEXITSTATUS(status) == 1) {
        // The program names each failed open with its status.
        const std::size_t at = opened.errors.find(name + ": 0x");
        opened.status = at == std::string::npos
                            ? -1
                            : static_cast<ViStatus>(std::stoul(opened.errors.substr(at + name.size() + 2), nullptr, 16));
    }
    return opened;
}

// A user who may write the configuration folder where every user may.
const User kUser{1000, {1000}};

Opened openAs(uid_t user, const std::string& name) { return openAs(User{user, {static_cast<gid_t>(user)}}, name); }

bool ignoredTheCopy(const Opened& opened) {
    return opened.errors.find("ignoring the pending copy " + kPendingCopy) != std::string::npos;
}

void writeAs(const User& user, const std::string& path, const std::string& content) {
    const pid_t child = fork();
    if (child == 0) {
        if (!become(user)) {
            _exit(1);
        }
        FILE* out = std::fopen(path.c_str(), "wb");
        _exit(out != nullptr && std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                      std::fclose(out) == 0
                  ? 0
                  : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
}

void writeAs(uid_t user, const std::string& path, const std::string& content) {
    writeAs(User{user, {static_cast<gid_t>(user)}}, path, content);
}

// The stored text with another alias for the device.
std::string renamed(const std::string& stored, const std::string& alias) {
    std::string text = stored;
    text.replace(text.find("\"Kept\""), 6, "\"" + alias + "\"");
    return text;
}

void makeFile(const std::string& path, const std::string& content, mode_t mode, uid_t owner = kRoot) {
    writeFile(path, content);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

// The configuration, written once by the library itself, in the form
// every later save gives it; one device, aliased "Kept".
class PendingCopy : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(geteuid(), kRoot) << "the cases need root to make other users' files";
        makeFile(kConfigFile, needingASave(storedConfiguration("Kept")), 0666);
        ASSERT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
        stored_ = readFile(kConfigFile);
        ASSERT_NE(stored_.find("\"Kept\""), std::string::npos);
        // Whatever the save left there: each case makes its own.
        std::remove(kPendingCopy.c_str());
    }

    std::string stored_;
};

// What is at the copy's path before a process opens the device, and what
// that process then finds.
struct HostileCopy {
    const char* what;
    // Makes the copy (and what it points to); may change what the file
    // holds and the alias that opens its device.
    void (*make)(const std::string& stored, std::string& file, std::string& alias);
    uid_t opener;
    bool ignored;  // with a debug line
    // The opener may not replace what is there: it stays, and the save is
    // not made. Otherwise the save replaces it with an empty copy that has
    // the file's owner, group and mode, or uses it where it has them.
    bool stays;
    gid_t openerGroup = 0;  // one more group of the opener's, that no user entry lists
};

void PrintTo(const HostileCopy& copy, std::ostream* out) { *out << copy.what; }

// A user who may write the configuration folder would have made it.
void linkTo(const std::string& target) { ASSERT_EQ(symlink(target.c_str(), kPendingCopy.c_str()), 0); }

class Hostile : public PendingCopy, public testing::WithParamInterface<HostileCopy> {};

const HostileCopy kHostileCopies[] = {
    {"LinkToAFileWithText",
     [](const std::string&, std::string&, std::string&) {
         makeFile(kTarget, "root's own text\n", 0600);
         linkTo(kTarget);
     },
     kRoot, true, false},
    {"LinkToAFileWithOneJsonObject",
     [](const std::string&, std::string&, std::string&) {
         makeFile(kTarget, R"({"password":"root's own"})", 0600);
         linkTo(kTarget);
     },
     kRoot, true, false},
    // A copy that would be put back were it at the path itself.
    {"LinkToAPendingCopy",
     [](const std::string& stored, std::string&, std::string&) {
         makeFile(kTarget, pendingCopy(stored, renamed(stored, "Mine")), 0600);
         linkTo(kTarget);
     },
     kRoot, true, false},
    {"DanglingLink", [](const std::string&, std::string&, std::string&) { linkTo(kTarget); }, kRoot, true, false},
    {"HardLink",
     [](const std::string& stored, std::string&, std::string&) {
         makeFile(kTarget, pendingCopy(stored, renamed(stored, "Mine")), 0600);
         ASSERT_EQ(link(kTarget.c_str(), kPendingCopy.c_str()), 0);
     },
     kRoot, true, false},
    {"Directory",
     [](const std::string&, std::string&, std::string&) {
         ASSERT_EQ(mkdir(kPendingCopy.c_str(), 0755), 0);
         writeFile(kPendingCopy + "/inside", "x");
     },
     kRoot, true, true},
    {"Fifo", [](const std::string&, std::string&, std::string&) { ASSERT_EQ(mkfifo(kPendingCopy.c_str(), 0666), 0); },
     kRoot, true, false},
    // With the file's mode: what they hold is judged.
    {"HundredMegabytes",
     [](const std::string& stored, std::string&, std::string&) {
         makeFile(kPendingCopy, pendingCopy(stored, stored), 0666);
         ASSERT_EQ(truncate(kPendingCopy.c_str(), 100'000'000), 0);
     },
     kRoot, true, false},
    {"AnObjectThatIsNoConfiguration",
     [](const std::string&, std::string&, std::string&) { makeFile(kPendingCopy, R"({"x":1})", 0666); }, kRoot, true,
     false},
    {"AnArray", [](const std::string&, std::string&, std::string&) { makeFile(kPendingCopy, "[1]", 0666); }, kRoot, true,
     false},
    {"ASaveOfAnObjectThatIsNoConfiguration",
     [](const std::string& stored, std::string&, std::string&) {
         makeFile(kPendingCopy, pendingCopy(stored, R"({"x":1})"), 0666);
     },
     kRoot, true, false},
    {"ASaveOfAnArray",
     [](const std::string& stored, std::string&, std::string&) { makeFile(kPendingCopy, pendingCopy(stored, "[1]"), 0666); },
     kRoot, true, false},
    // A save whose copy stayed whole after its last step failed; the file
    // was changed after it.
    {"AnOlderConfigurationAfterALaterChange",
     [](const std::string& stored, std::string& file, std::string& alias) {
         const std::vector<std::string> opener{CONFIG_OPEN_PROGRAM, "Kept"};
         writeFile(kConfigFile, needingASave(stored));
         const StepRun whole = runKilledBeforeStep(opener, kConfigDirectory, ~0u);
         ASSERT_FALSE(whole.killed);
         ASSERT_GT(whole.changes, 1u);
         std::remove(kPendingCopy.c_str());
         writeFile(kConfigFile, needingASave(stored));
         ASSERT_TRUE(runKilledBeforeStep(opener, kConfigDirectory, whole.changes).killed);
         ASSERT_EQ(readFile(kConfigFile), stored);
         ASSERT_TRUE(exists(kPendingCopy));
         file = renamed(stored, "Renamed");
         alias = "Renamed";
         writeFile(kConfigFile, file);
     },
     kRoot, true, false},
    {"RootsPrivateCopyReadByAUser",
     [](const std::string& stored, std::string&, std::string&) {
         makeFile(kPendingCopy, pendingCopy(stored, renamed(stored, "Mine")), 0600);
     },
     kNobody, true, true},
    // What a root save stopped before its copy got the file's mode leaves:
    // the user may not empty it.
    {"RootsReadableEmptyCopyReadByAUser",
     [](const std::string&, std::string&, std::string&) { makeFile(kPendingCopy, "", 0644); }, kNobody, true, true},
    {"RootsReadableCopyReadByAUser",
     [](const std::string&, std::string&, std::string&) { makeFile(kPendingCopy, "{", 0644); }, kNobody, true, true},
    // The administrator keeps users from changing the file; the copy an
    // earlier version left lets them write it.
    {"AWritableCopyNextToAProtectedFileWrittenByAUser",
     [](const std::string& stored, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigFile, 0644), 0);
         makeFile(kPendingCopy, "", 0666);
         writeAs(kNobody, kPendingCopy, renamed(stored, "Mine"));
     },
     kRoot, true, false},
    {"AWritableCopyNextToAProtectedFileWrittenByAUserAsASave",
     [](const std::string& stored, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigFile, 0644), 0);
         makeFile(kPendingCopy, "", 0666);
         writeAs(kNobody, kPendingCopy, pendingCopy(stored, renamed(stored, "Mine")));
     },
     kRoot, true, false},
    // A user who may not write the file.
    {"AnotherUsersCopy",
     [](const std::string& stored, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigFile, 0644), 0);
         makeFile(kPendingCopy, pendingCopy(stored, renamed(stored, "Mine")), 0644, kNobody);
     },
     kRoot, true, false},
};

// A folder where every user may make files, as in /tmp; the file is the
// group's, which may write it.
void shareTheFolderWithTheGroup() {
    ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
    ASSERT_EQ(chown(kConfigFile, kRoot, kUsers), 0);
    ASSERT_EQ(chmod(kConfigFile, 0664), 0);
}

const HostileCopy kPlantedCopies[] = {
    // The name of the file itself: no load or save may write it as a copy.
    {"AHardLinkToTheFileInASharedFolder",
     [](const std::string&, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
         ASSERT_TRUE(as(kUser, [] { return link(kConfigFile, kPendingCopy.c_str()) == 0; }));
     },
     kNobody, true, true},
    {"AHardLinkToTheFileThatItsMakerMayNoLongerWrite",
     [](const std::string&, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
         ASSERT_TRUE(as(kUser, [] { return link(kConfigFile, kPendingCopy.c_str()) == 0; }));
         shareTheFolderWithTheGroup();
     },
     kNobody, true, true, kUsers},
    // What a member of the file's group may neither use nor replace: its
    // save is not made.
    {"AUsersFileInASharedFolderSavedByAMember",
     [](const std::string&, std::string&, std::string&) {
         shareTheFolderWithTheGroup();
         ASSERT_TRUE(as(kUser, [] {
             const int fd = open(kPendingCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
             return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
         }));
     },
     kNobody, true, true, kUsers},
    // Beside a file every user may write, any user replaces a copy that
    // not every user may write, so that no one's saves stop for good.
    {"ACopyLeftPrivateByACrashInAFolderEveryoneMayWrite",
     [](const std::string&, std::string&, std::string&) {
         ASSERT_EQ(chmod(kConfigDirectory, 0777), 0);
         makeFile(kPendingCopy, "", 0600);
     },
     kNobody, true, false},
    {"AUsersFifoInASharedFolderSavedByAMember",
     [](const std::string&, std::string&, std::string&) {
         shareTheFolderWithTheGroup();
         ASSERT_TRUE(as(kUser, [] { return mkfifo(kPendingCopy.c_str(), 0666) == 0; }));
     },
     kNobody, true, true, kUsers},
};

TEST_P(Hostile, EveryOpenGoesOnWithTheFileAsItShouldBe) {
    std::string file = stored_;
    std::string alias = "Kept";
    GetParam().make(stored_, file, alias);
    ASSERT_FALSE(HasFatalFailure());
    const bool hasTarget = exists(kTarget);
    const std::string target = readFile(kTarget);
    struct stat made {};
    ASSERT_EQ(lstat(kPendingCopy.c_str(), &made), 0);
    const auto targetIntact = [&] {
        EXPECT_EQ(exists(kTarget), hasTarget);
        EXPECT_EQ(readFile(kTarget), target);
    };

    // A load alone.
    const User opener{GetParam().opener, {static_cast<gid_t>(GetParam().opener)}};
    const User user = GetParam().openerGroup == 0 ? opener : User{opener.uid, {opener.groups[0], GetParam().openerGroup}};
    const Opened loaded = openAs(user, alias);
    EXPECT_EQ(loaded.status, VI_SUCCESS) << loaded.errors;
    EXPECT_EQ(ignoredTheCopy(loaded), GetParam().ignored) << loaded.errors;
    EXPECT_EQ(openAs(user, "Mine").status, tamsaerr_deviceNotFound);
    EXPECT_EQ(readFile(kConfigFile), file);
    targetIntact();

    // A load and a save.
    writeFile(kConfigFile, needingASave(file));
    const Opened saved = openAs(user, alias);
    EXPECT_EQ(saved.status, VI_SUCCESS) << saved.errors;
    EXPECT_EQ(readFile(kConfigFile), GetParam().stays ? needingASave(file) : file);
    targetIntact();
    struct stat after {};
    ASSERT_EQ(lstat(kPendingCopy.c_str(), &after), 0);
    if (GetParam().stays) {
        EXPECT_EQ(after.st_ino, made.st_ino);
    } else {
        struct stat info {};
        ASSERT_EQ(stat(kConfigFile, &info), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode) && after.st_nlink == 1);
        EXPECT_EQ(after.st_mode & 07777, info.st_mode & 07777);
        // A user's copy for everyone, beside a file for everyone, is its own.
        EXPECT_EQ(after.st_uid, (info.st_mode & 0666) == 0666 ? user.uid : info.st_uid);
        EXPECT_EQ(after.st_gid, (info.st_mode & 0666) == 0666 ? user.groups[0] : info.st_gid);
        EXPECT_EQ(after.st_size, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, Hostile, testing::ValuesIn(kHostileCopies),
                         [](const testing::TestParamInfo<HostileCopy>& info) { return std::string(info.param.what); });
INSTANTIATE_TEST_SUITE_P(Planted, Hostile, testing::ValuesIn(kPlantedCopies),
                         [](const testing::TestParamInfo<HostileCopy>& info) { return std::string(info.param.what); });

// A user finishes a save of root's that was cut short before the file was
// touched: root's copy has the file's mode, which lets everyone write.
TEST_F(PendingCopy, AUserFinishesAWholeSaveOfRoots) {
    makeFile(kPendingCopy, pendingCopy(stored_, renamed(stored_, "Renamed")), 0666);
    const Opened opened = openAs(kNobody, "Renamed");
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    EXPECT_FALSE(ignoredTheCopy(opened)) << opened.errors;
    EXPECT_EQ(readFile(kConfigFile), renamed(stored_, "Renamed"));
}

// While a save runs, its copy lets no one read or write more than the file
// does; once the save is done, the copy is empty.
TEST_F(PendingCopy, ACopyHasTheFilesModeAndGroupAndIsEmptyWhenTheSaveIsDone) {
    constexpr gid_t kGroup = 100;
    const std::vector<std::string> opener{CONFIG_OPEN_PROGRAM, "Kept"};
    writeFile(kConfigFile, needingASave(stored_));
    ASSERT_EQ(chown(kConfigFile, kRoot, kGroup), 0);
    ASSERT_EQ(chmod(kConfigFile, 0640), 0);
    const StepRun whole = runKilledBeforeStep(opener, kConfigDirectory, ~0u);
    ASSERT_FALSE(whole.killed);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(readFile(kConfigFile), stored_);
    EXPECT_TRUE(exists(kPendingCopy));
    EXPECT_EQ(readFile(kPendingCopy), "");

    std::remove(kPendingCopy.c_str());
    writeFile(kConfigFile, needingASave(stored_));
    ASSERT_TRUE(runKilledBeforeStep(opener, kConfigDirectory, whole.changes).killed);
    struct stat copy {};
    ASSERT_EQ(lstat(kPendingCopy.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_uid, kRoot);
    EXPECT_EQ(copy.st_gid, kGroup);
}

// The text cut short in the middle of the device's alias, as a save killed
// in its file's write leaves it: neither the old alias nor the new one.
std::string tornBetween(const std::string& old, const std::string& text) {
    std::size_t k = 0;
    while (k < old.size() && k < text.size() && old[k] == text[k]) {
        ++k;
    }
    return text.substr(0, k + 2) + old.substr(k + 2);
}

// A root save cut short in its file's write leaves a copy with the file's
// mode. Whoever finishes it empties the copy, so that a later change of the
// file, even back to the old text, stays. A copy without the file's mode is
// never put back nor written by any load: the torn file then fails to load.
TEST_F(PendingCopy, AFinishedSaveLeavesNoCopyForALaterLoadToPutBack) {
    const std::string text = renamed(stored_, "Renamed");
    const struct {
        const char* what;
        mode_t copyMode;
        bool finished;
    } cases[] = {
        {"a copy with the file's mode", 0666, true},
        {"a copy the user may only read", 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(kConfigFile, tornBetween(stored_, text));
        makeFile(kPendingCopy, pendingCopy(stored_, text), c.copyMode);
        for (const uid_t user : {kNobody, kRoot}) {
            const Opened opened = openAs(user, "Renamed");
            EXPECT_EQ(opened.status, c.finished ? VI_SUCCESS : tamsaerr_deviceNotFound) << opened.errors;
        }
        if (c.finished) {
            EXPECT_EQ(readFile(kConfigFile), text);
            EXPECT_EQ(readFile(kPendingCopy), "") << "a copy left to put back";
        } else {
            EXPECT_EQ(readFile(kConfigFile), tornBetween(stored_, text));
            EXPECT_EQ(readFile(kPendingCopy), pendingCopy(stored_, text)) << "written by a load";
        }

        // The administrator goes back to the old configuration by hand.
        writeFile(kConfigFile, stored_);
        for (const uid_t user : {kNobody, kRoot}) {
            EXPECT_EQ(openAs(user, "Kept").status, VI_SUCCESS);
            EXPECT_EQ(openAs(user, "Renamed").status, tamsaerr_deviceNotFound);
            EXPECT_EQ(readFile(kConfigFile), stored_);
        }
        std::remove(kPendingCopy.c_str());
    }
}

constexpr gid_t kCrew = 2000;
const User kAlice{1001, {1001, kCrew}};
const User kBob{1002, {1002, kCrew}};
const User kCarol{1003, {1003}};
const User kDave{1004, {1004}};

// Whether the user may open the path so.
bool mayOpen(const User& user, const std::string& path, int flags) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = become(user) ? open(path.c_str(), flags | O_CLOEXEC) : -1;
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the file as the user, with that mode whatever the umask.
void makeAs(const User& user, const std::string& path, const std::string& content, mode_t mode) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = become(user) ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode) : -1;
        _exit(fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                      fchmod(fd, mode) == 0 && close(fd) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
}

void setAcl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"/usr/bin/setfacl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(runProgram(command), 0) << "setfacl " << testing::PrintToString(arguments);
}

// Users and a group that this simulated machine alone knows: its mounts
// are its own.
class OtherUsers : public PendingCopy {
protected:
    void SetUp() override {
        PendingCopy::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const std::string passwd = "/var/lib/passwd";
        const std::string group = "/var/lib/group";
        writeFile(passwd, readFile("/etc/passwd") +
                              "alice:x:1001:1001::/:/bin/false\nbob:x:1002:1002::/:/bin/false\n"
                              "carol:x:1003:1003::/:/bin/false\ndave:x:1004:1004::/:/bin/false\n");
        writeFile(group, readFile("/etc/group") +
                             "alice:x:1001:\nbob:x:1002:\ncarol:x:1003:\ndave:x:1004:\ncrew:x:2000:alice,bob\n");
        ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(chown(kConfigFile, kRoot, kCrew), 0);
        ASSERT_EQ(chmod(kConfigFile, 0660), 0);
    }
};

// A member of the file's group saves through root's copy, in a folder that
// gives new files its group, and is killed in its file's write. Anyone who
// may write the file finishes that save; a copy of someone who may not is
// never put back nor written, though the folder gave it the file's group.
TEST_F(OtherUsers, AnyoneWhoMayWriteTheFileFinishesTheSaveOfAnyoneWhoMay) {
    const std::string text = renamed(stored_, "Crew");
    const struct {
        const char* what;
        mode_t folderMode;
        User saver;
        bool throughRootsCopy;  // or one of its own
        User opener;
        bool finished;
    } cases[] = {
        {"a member's save opened by root", 02775, kAlice, true, User{kRoot, {kRoot}}, true},
        {"a member's save opened by another member", 02775, kAlice, true, kBob, true},
        {"the copy of one who may not write the file", 02777, kCarol, false, User{kRoot, {kRoot}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chown(kConfigDirectory, kRoot, kCrew), 0);
        ASSERT_EQ(chmod(kConfigDirectory, c.folderMode), 0);
        writeFile(kConfigFile, tornBetween(stored_, text));
        if (c.throughRootsCopy) {
            makeFile(kPendingCopy, "", 0660);
            ASSERT_EQ(chown(kPendingCopy.c_str(), kRoot, kCrew), 0);
            writeAs(c.saver, kPendingCopy, pendingCopy(stored_, text));
        } else {
            makeAs(c.saver, kPendingCopy, pendingCopy(stored_, text), 0660);
        }
        struct stat copy {};
        ASSERT_EQ(stat(kPendingCopy.c_str(), &copy), 0);
        ASSERT_EQ(copy.st_gid, kCrew);

        const Opened opened = openAs(c.opener, "Crew");
        EXPECT_EQ(opened.status, c.finished ? VI_SUCCESS : tamsaerr_deviceNotFound) << opened.errors;
        EXPECT_EQ(ignoredTheCopy(opened), !c.finished) << opened.errors;
        EXPECT_EQ(readFile(kConfigFile), c.finished ? text : tornBetween(stored_, text));
        EXPECT_EQ(readFile(kPendingCopy), c.finished ? "" : pendingCopy(stored_, text));
        std::remove(kPendingCopy.c_str());
    }
}

// Through a file's ACL the group may only read it, or not even that; one
// named user may write it, or only read it; the folder's default ACL would
// let another user in. At every step of root's save, no one reads or
// writes the copy who may not read or write the file, and a member who
// may only read the file cannot make root's next open take its alias.
TEST_F(OtherUsers, TheCopyLetsNoOneInWhomTheFileKeepsOut) {
    const std::vector<std::string> opener{CONFIG_OPEN_PROGRAM, "Kept"};
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> acls;
    } cases[] = {
        {"a group that may read and a named user who may write",
         {{"-m", "u::rw-,u:dave:rw-,g::r--,m::rw-,o::---", kConfigFile}}},
        {"a group that may not read and a named user who may read",
         {{"-m", "u::rw-,u:dave:r--,g::---,m::r--,o::---", kConfigFile}}},
        {"a folder whose default ACL lets another user in", {{"-d", "-m", "u:carol:rw-", kConfigDirectory}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(kConfigFile, 0640), 0);
        for (const auto& acl : c.acls) {
            setAcl(acl);
        }
        writeFile(kConfigFile, needingASave(stored_));
        const StepRun whole = runKilledBeforeStep(opener, kConfigDirectory, ~0u);
        ASSERT_FALSE(whole.killed);
        ASSERT_EQ(whole.status, 0);
        for (unsigned step = 1; step <= whole.changes; ++step) {
            SCOPED_TRACE("held before change " + std::to_string(step));
            writeFile(kConfigFile, needingASave(stored_));
            std::remove(kPendingCopy.c_str());
            runKilledBeforeStep(opener, kConfigDirectory, step, [] {
                if (!exists(kPendingCopy)) {
                    return;
                }
                for (const User& user : {kAlice, kCarol, kDave}) {
                    SCOPED_TRACE(user.uid);
                    for (const int flags : {O_RDONLY, O_WRONLY}) {
                        if (mayOpen(user, kPendingCopy, flags)) {
                            EXPECT_TRUE(mayOpen(user, kConfigFile, flags)) << (flags == O_RDONLY ? "read" : "write");
                        }
                    }
                }
            });
        }
        // Cut short before the copy goes: the member tries to make it its
        // own save.
        ASSERT_EQ(readFile(kConfigFile), stored_);
        ASSERT_TRUE(exists(kPendingCopy));
        if (mayOpen(kAlice, kPendingCopy, O_WRONLY)) {
            writeAs(kAlice, kPendingCopy, pendingCopy(stored_, renamed(stored_, "Mine")));
        }
        EXPECT_EQ(openAs(kRoot, "Mine").status, tamsaerr_deviceNotFound);
        EXPECT_EQ(readFile(kConfigFile), stored_);
        runProgram({"/usr/bin/setfacl", "-b", kConfigFile});
        runProgram({"/usr/bin/setfacl", "-k", kConfigDirectory});
        std::remove(kPendingCopy.c_str());
    }
}

// Runs the opening program as the user, with one more group that the
// machine's group file need not list, through setpriv.
std::vector<std::string> openerAs(uid_t user, const std::string& groups, const std::string& name) {
    return {"/usr/bin/setpriv",
            "--reuid=" + std::to_string(user),
            "--regid=" + std::to_string(user),
            groups.empty() ? std::string("--clear-groups") : "--groups=" + groups,
            CONFIG_OPEN_PROGRAM,
            name};
}

// A member saves through root's copy and is killed at each step; where it
// was killed in its file's first write, the file is torn as a crash inside
// that write leaves it. Root's next load finishes the save, whatever the
// user database says of the member: whether it is in the file's group
// comes from its own credentials, and it may have no user entry at all.
TEST_F(OtherUsers, AMembersSaveCutShortIsFinishedWhateverTheUserDatabaseSays) {
    ASSERT_EQ(chown(kConfigDirectory, kRoot, kCrew), 0);
    ASSERT_EQ(chmod(kConfigDirectory, 02775), 0);
    // Differs from what the save writes from its first byte on.
    const std::string old = R"({"written_by":"hand",)" + stored_.substr(1);
    writeFile(kConfigFile, old);
    ASSERT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
    ASSERT_EQ(readFile(kPendingCopy), "") << "root's save leaves its copy";
    const struct {
        const char* what;
        uid_t uid;
    } members[] = {
        {"a member the group file does not list", kDave.uid},
        {"a member without a user entry", 4242},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.what);
        const std::vector<std::string> saver = openerAs(m.uid, std::to_string(kCrew), "Kept");
        writeFile(kConfigFile, old);
        const StepRun whole = runKilledBeforeStep(saver, kConfigDirectory, ~0u);
        ASSERT_FALSE(whole.killed);
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(readFile(kConfigFile), stored_) << "the member saves";
        bool torn = false;
        for (unsigned step = 1; step <= whole.changes; ++step) {
            SCOPED_TRACE("killed before change " + std::to_string(step));
            writeFile(kConfigFile, old);
            ASSERT_TRUE(runKilledBeforeStep(saver, kConfigDirectory, step).killed);
            if (readFile(kPendingCopy) == pendingCopy(old, stored_) && readFile(kConfigFile) == old) {
                const std::size_t half = stored_.size() / 2;
                writeFile(kConfigFile, stored_.substr(0, half) + old.substr(half));
                torn = true;
            }
            const Opened opened = openAs(kRoot, "Kept");
            EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
            EXPECT_EQ(readFile(kConfigFile), stored_);
            EXPECT_EQ(readFile(kPendingCopy), "");
        }
        EXPECT_TRUE(torn) << "no step was inside the file's first write";
    }
}

// Others may read and write the file, its group may not, or may only read
// it. A user in no group saves, with root's copy there and without it; at
// no step may a member of the group reach through the copy what the file
// keeps from it. Without a copy that lets in exactly whom the file does,
// the save is not made.
TEST_F(OtherUsers, ASaveByAnyoneLetsNoOneIntoTheCopyWhomTheFileKeepsOut) {
    ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
    const std::vector<std::string> saver = openerAs(kNobody, "", "Kept");
    const auto nobodyGetsIn = [] {
        if (!exists(kPendingCopy)) {
            return;
        }
        for (const int flags : {O_RDONLY, O_WRONLY}) {
            if (mayOpen(kAlice, kPendingCopy, flags)) {
                EXPECT_TRUE(mayOpen(kAlice, kConfigFile, flags)) << (flags == O_RDONLY ? "read" : "write");
            }
        }
    };
    for (const mode_t mode : {0606, 0646}) {
        for (const bool rootsCopy : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::oct << mode << (rootsCopy ? " with root's copy" : " without a copy"));
            ASSERT_EQ(chmod(kConfigFile, mode), 0);
            const auto prepare = [&] {
                writeFile(kConfigFile, needingASave(stored_));
                std::remove(kPendingCopy.c_str());
                if (rootsCopy) {
                    makeFile(kPendingCopy, "", mode);
                    ASSERT_EQ(chown(kPendingCopy.c_str(), kRoot, kCrew), 0);
                }
            };
            prepare();
            const StepRun whole = runKilledBeforeStep(saver, kConfigDirectory, ~0u);
            ASSERT_FALSE(whole.killed);
            EXPECT_EQ(whole.status, 0);
            EXPECT_EQ(readFile(kConfigFile), rootsCopy ? stored_ : needingASave(stored_));
            nobodyGetsIn();
            for (unsigned step = 1; step <= whole.changes; ++step) {
                SCOPED_TRACE("held before change " + std::to_string(step));
                prepare();
                runKilledBeforeStep(saver, kConfigDirectory, step, nobodyGetsIn);
            }
        }
    }
}

// While root's save runs, a user who may write the folder renames the copy
// away, or puts a file of its own at the copy's name. The save empties its
// copy through the descriptor it wrote it with: no text of a save that
// ended is left anywhere to be put back later, and no one else's file is
// changed.
TEST_F(PendingCopy, NothingAUserMovesDuringASaveIsPutBackLater) {
    ASSERT_EQ(chmod(kConfigDirectory, 0777), 0);
    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    const std::string device = std::string(kConfigDirectory) + "/dev100.fake";
    const std::string stash = std::string(kConfigDirectory) + "/stash";
    const std::string other = std::string(kConfigDirectory) + "/other";
    const std::vector<std::string> opener{CONFIG_OPEN_PROGRAM, "Kept"};
    // Root's save merges a new device.
    const auto prepare = [&] {
        writeFile(device, fakeDevice("F1000", 10));
        writeFile(kConfigFile, stored_);
        std::remove(kPendingCopy.c_str());
        std::remove(stash.c_str());
        std::remove(other.c_str());
    };
    prepare();
    const StepRun whole = runKilledBeforeStep(opener, kConfigDirectory, ~0u);
    ASSERT_FALSE(whole.killed);
    ASSERT_NE(readFile(kConfigFile), stored_);
    for (unsigned step = 1; step <= whole.changes; ++step) {
        SCOPED_TRACE("held before change " + std::to_string(step));
        prepare();
        bool moved = false;
        runHeldBeforeStep(opener, kConfigDirectory, step,
                          [&] { moved = as(kUser, [&] { return rename(kPendingCopy.c_str(), stash.c_str()) == 0; }); });
        // The administrator removes the device and goes back to the old
        // text by hand; then the user moves the copy back.
        std::remove(device.c_str());
        writeFile(kConfigFile, stored_);
        if (moved) {
            ASSERT_TRUE(as(kUser, [&] { return rename(stash.c_str(), kPendingCopy.c_str()) == 0; }));
        }
        EXPECT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
        EXPECT_EQ(readFile(kConfigFile), stored_) << "a save that ended was put back over the edit";

        prepare();
        ASSERT_TRUE(as(kUser, [&] {
            FILE* out = std::fopen(other.c_str(), "wb");
            return out != nullptr && std::fputs("the user's own", out) >= 0 && std::fclose(out) == 0;
        }));
        struct stat own {};
        ASSERT_EQ(stat(other.c_str(), &own), 0);
        runHeldBeforeStep(opener, kConfigDirectory, step,
                          [&] { as(kUser, [&] { return rename(other.c_str(), kPendingCopy.c_str()) == 0; }); });
        // Unlinked at most, where the save took it for a copy it may not use.
        struct stat there {};
        if (lstat(kPendingCopy.c_str(), &there) == 0 && there.st_ino == own.st_ino) {
            EXPECT_EQ(readFile(kPendingCopy), "the user's own");
        }
    }
    prepare();
}

}  // namespace
