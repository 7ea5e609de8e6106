// What the configuration's pending copy may be when a process opens a
// device, through the built library: anything a user or an earlier save
// may have left at its path. Every open goes on with the file as it should
// be, no link's target changes, and no one gains through the copy a write
// the file would not allow.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "StepKiller.h"
#include "Users.h"
#include "unit/config/AccessOf.h"

namespace {

using namespace confige2e;
using configtest::accessOf;

const std::string kPendingCopy = std::string(kConfigFile) + ".new";
// Outside the configuration folder, where only root may write.
const std::string kTarget = "/var/lib/secret";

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

// A user who may write the configuration folder where every user may.
const User kUser{1000, {1000}};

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

// What the configuration folder holds besides the file, its copy, the
// selection file and the simulated devices' files: what was moved out of
// the copy's way.
std::vector<std::string> setAside() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(kConfigDirectory)) {
        const std::string path = entry.path().string();
        if (path != kConfigFile && path != kPendingCopy && path != kSelectionFile &&
            entry.path().extension() != ".fake") {
            paths.push_back(path);
        }
    }
    return paths;
}

// Whether a file moved out of the copy's way, or one in a folder moved so,
// holds exactly the content.
bool heldAside(const std::string& content) {
    const auto holds = [&](const std::filesystem::path& path) {
        return std::filesystem::is_regular_file(std::filesystem::symlink_status(path)) && readFile(path) == content;
    };
    for (const std::string& path : setAside()) {
        if (holds(path)) {
            return true;
        }
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (holds(entry.path())) {
                    return true;
                }
            }
        }
    }
    return false;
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
    // Root moves it out of the way, whatever it holds.
    {"Directory",
     [](const std::string&, std::string&, std::string&) {
         ASSERT_EQ(mkdir(kPendingCopy.c_str(), 0755), 0);
         writeFile(kPendingCopy + "/inside", "x");
     },
     kRoot, true, false},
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
    // A save whose copy stayed whole after the emptying, its last step but
    // the copy's sync, failed; the file was changed after it.
    {"AnOlderConfigurationAfterALaterChange",
     [](const std::string& stored, std::string& file, std::string& alias) {
         const std::vector<std::string> opener{CONFIG_OPEN_PROGRAM, "Kept"};
         writeFile(kConfigFile, needingASave(stored));
         const StepRun whole = runKilledBeforeStep(opener, kConfigDirectory, ~0u);
         ASSERT_FALSE(whole.killed);
         ASSERT_GT(whole.changes, 2u);
         std::remove(kPendingCopy.c_str());
         writeFile(kConfigFile, needingASave(stored));
         ASSERT_TRUE(runKilledBeforeStep(opener, kConfigDirectory, whole.changes - 1).killed);
         ASSERT_EQ(readFile(kConfigFile), stored);
         ASSERT_EQ(readFile(kPendingCopy), pendingCopy(needingASave(stored), stored));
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
// never put back nor written by any load: the torn file then stays, and
// root moves that copy aside whole, to make one that fits.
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
            EXPECT_TRUE(heldAside(pendingCopy(stored_, text))) << "written by a load";
            EXPECT_EQ(readFile(kPendingCopy), "");
            EXPECT_EQ(permissions(kPendingCopy), permissions(kConfigFile));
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
// never put back nor written, though the folder gave it the file's group:
// root moves it aside whole.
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
        EXPECT_EQ(readFile(kPendingCopy), "");
        EXPECT_EQ(heldAside(pendingCopy(stored_, text)), !c.finished);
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

// An empty copy of one link that lets in exactly whom the file does.
void expectACopyThatFits() {
    struct stat copy {};
    ASSERT_EQ(lstat(kPendingCopy.c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode) && copy.st_nlink == 1);
    EXPECT_EQ(copy.st_size, 0);
    EXPECT_EQ(accessOf(kPendingCopy), accessOf(kConfigFile));
}

const std::string kNewDevice = std::string(kConfigDirectory) + "/dev100.fake";

// A new simulated device, whose file every user may open as the library
// opens it, for reading and writing.
void addTheNewDevice() {
    makeFile(kNewDevice, fakeDevice("F1000", 10), 0666);
}

// The folder, the file and its copy back as the fixture made them, with
// the stored text and no new device.
void resetTheFolder(mode_t folderMode, uid_t fileOwner, mode_t fileMode, const std::string& stored) {
    std::filesystem::remove_all(kPendingCopy);
    for (const std::string& path : setAside()) {
        std::filesystem::remove_all(path);
    }
    std::remove(kNewDevice.c_str());
    ASSERT_EQ(chown(kConfigDirectory, kRoot, kRoot), 0);
    ASSERT_EQ(chmod(kConfigDirectory, folderMode), 0);
    runProgram({"/usr/bin/setfacl", "-b", kConfigFile});
    writeFile(kConfigFile, stored);
    ASSERT_EQ(chown(kConfigFile, fileOwner, fileOwner), 0);
    ASSERT_EQ(chmod(kConfigFile, fileMode), 0);
}

bool toldNotSaving(const Opened& opened) {
    return opened.errors.find(std::string("not saving ") + kConfigFile) != std::string::npos;
}

// That the save was not made for want of a copy in step with the file's
// access, which only root or the file's owner brings back.
bool toldOutOfStep(const Opened& opened) {
    const std::size_t line = opened.errors.find(std::string("not saving ") + kConfigFile);
    const std::string text =
        line == std::string::npos ? "" : opened.errors.substr(line, opened.errors.find('\n', line) - line);
    return text.find("out of step with the file's access") != std::string::npos &&
           text.find("the next open by root or the file's owner brings it back") != std::string::npos;
}

// What a kill may leave beside the file under names of their own: only
// files that hold nothing.
void expectNothingAsideButEmptyFiles() {
    for (const std::string& path : setAside()) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)) && readFile(path).empty())
            << path;
    }
}

// The file is shared with the group "users" or, through its ACL, with uid
// 1000, or made one that every user may write; no copy lies beside it, or
// the one made with it before the administrator shared it. The member's save is not made until
// root has opened the file, and it says so; root's open, though it has
// nothing to save, makes a copy that fits, and killed before any one of its
// steps leaves at the copy's name what was there or a copy that fits. From
// then on the member saves through it: killed before any step, the
// member's next open finds every device.
TEST_F(PendingCopy, AUserWhoMayWriteTheFileSavesOnceRootHasOpenedIt) {
    constexpr uid_t kMember = 1000;
    const struct {
        const char* what;
        void (*share)(const std::string& stored);
        const char* groups;  // the member's besides its own
    } cases[] = {
        {"a member of the file's group, in the group's folder",
         [](const std::string&) {
             ASSERT_EQ(chown(kConfigDirectory, kRoot, kUsers), 0);
             ASSERT_EQ(chmod(kConfigDirectory, 02775), 0);
             ASSERT_EQ(chown(kConfigFile, kRoot, kUsers), 0);
             ASSERT_EQ(chmod(kConfigFile, 0664), 0);
         },
         "100"},
        {"a user whom the file's ACL lets write",
         [](const std::string&) {
             ASSERT_EQ(chmod(kConfigFile, 0644), 0);
             setAcl({"-m", "u:1000:rw-", kConfigFile});
         },
         ""},
        {"a member, after the administrator gave the library's file to the group",
         [](const std::string& stored) {
             std::remove(kConfigFile);
             ASSERT_EQ(openAs(kRoot, "Kept").status, tamsaerr_deviceNotFound);
             ASSERT_EQ(permissions(kPendingCopy), 0666u) << "made with the file";
             writeFile(kConfigFile, stored);
             ASSERT_EQ(chown(kConfigFile, kRoot, kUsers), 0);
             ASSERT_EQ(chmod(kConfigFile, 0664), 0);
         },
         "100"},
        // In a sticky folder every user may write, root's copy is no other
        // user's to replace.
        {"any user, after the administrator made root's file of mode 0644 one that every user may write",
         [](const std::string&) {
             ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
             ASSERT_EQ(chmod(kConfigFile, 0644), 0);
             ASSERT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
             ASSERT_EQ(permissions(kPendingCopy), 0644u) << "brought in step by root";
             ASSERT_EQ(chmod(kConfigFile, 0666), 0);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetTheFolder(0755, kRoot, 0666, stored_);
        c.share(stored_);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> member = openerAs(kMember, c.groups, "Kept");
        addTheNewDevice();
        const Opened early = runOpener(member);
        EXPECT_EQ(early.status, VI_SUCCESS) << early.errors;
        EXPECT_TRUE(toldNotSaving(early)) << early.errors;
        EXPECT_TRUE(toldOutOfStep(early)) << early.errors;
        EXPECT_EQ(readFile(kConfigFile), stored_);

        std::remove(kNewDevice.c_str());
        struct stat before {};
        const bool copyThere = lstat(kPendingCopy.c_str(), &before) == 0;
        struct stat restored {};
        const auto restore = [&] {
            std::filesystem::remove_all(kPendingCopy);
            for (const std::string& path : setAside()) {
                std::filesystem::remove_all(path);
            }
            if (copyThere) {
                makeFile(kPendingCopy, "", before.st_mode & 07777, before.st_uid);
                ASSERT_EQ(chown(kPendingCopy.c_str(), before.st_uid, before.st_gid), 0);
                ASSERT_EQ(lstat(kPendingCopy.c_str(), &restored), 0);
            }
        };
        const std::vector<std::string> rootsOpen{CONFIG_OPEN_PROGRAM, "Kept"};
        const StepRun rootsWhole = runKilledBeforeStep(rootsOpen, kConfigDirectory, ~0u);
        ASSERT_FALSE(rootsWhole.killed);
        for (unsigned step = 1; step <= rootsWhole.changes; ++step) {
            SCOPED_TRACE("root killed before change " + std::to_string(step));
            restore();
            ASSERT_TRUE(runKilledBeforeStep(rootsOpen, kConfigDirectory, step).killed);
            struct stat there {};
            if (lstat(kPendingCopy.c_str(), &there) == 0 && !(copyThere && there.st_ino == restored.st_ino)) {
                expectACopyThatFits();
            }
            expectNothingAsideButEmptyFiles();
        }
        restore();
        const Opened root = openAs(kRoot, "Kept");
        EXPECT_EQ(root.status, VI_SUCCESS) << root.errors;
        EXPECT_EQ(readFile(kConfigFile), stored_) << "root had something to save";
        expectACopyThatFits();

        addTheNewDevice();
        const StepRun whole = runKilledBeforeStep(member, kConfigDirectory, ~0u);
        ASSERT_FALSE(whole.killed);
        EXPECT_EQ(whole.status, 0);
        const std::string saved = readFile(kConfigFile);
        EXPECT_EQ(storedDevices().size(), 2u) << "the member's save was not made";
        EXPECT_EQ(readFile(kPendingCopy), "");
        for (unsigned step = 1; step <= whole.changes; ++step) {
            SCOPED_TRACE("killed before change " + std::to_string(step));
            writeFile(kConfigFile, stored_);
            ASSERT_TRUE(runKilledBeforeStep(member, kConfigDirectory, step).killed);
            const Opened next = runOpener(member);
            EXPECT_EQ(next.status, VI_SUCCESS) << next.errors;
            EXPECT_FALSE(toldNotSaving(next)) << next.errors;
            EXPECT_EQ(readFile(kConfigFile), saved);
            EXPECT_EQ(readFile(kPendingCopy), "");
        }
        if (HasFailure()) {
            return;
        }
    }
}

// What a user leaves at the copy's name, a folder with or without files
// in it or a file with bytes or without, stops no save of root's nor of
// the file's owner's: their next open, though it has nothing to save,
// moves it out of the way and makes a copy that fits, and the saves that
// need that copy are made. What may hold the user's text stays aside,
// whole, even a single byte. Only another user's entry in a sticky folder
// stays where the file's owner opens, until root does.
TEST_F(PendingCopy, RootOrTheFilesOwnerTakesAwayWhatHoldsTheCopysName) {
    constexpr uid_t kUserA = 1000;
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
        uid_t planter;
        const char* plant;  // a shell command, with the copy's path as $0
        uid_t opener;
        bool takenAway;
        uid_t saver;  // whose save the copy protects next
        const char* kept = nullptr;  // the user's text, which stays aside
    } cases[] = {
        {"a user's empty folder, in a sticky folder", 01777, kRoot, 0644, kUserA, "mkdir \"$0\"", kRoot, true, kRoot},
        {"a user's folder with a file in it", 0777, kRoot, 0644, kUserA, "mkdir \"$0\" && echo x >\"$0/inside\"", kRoot,
         true, kRoot, "x\n"},
        {"a user's file of one byte, in a sticky folder", 01777, kRoot, 0644, kUserA, "printf x >\"$0\"", kRoot, true,
         kRoot, "x"},
        {"a user's file of several bytes, in a sticky folder", 01777, kRoot, 0644, kUserA, "echo some text >\"$0\"",
         kRoot, true, kRoot, "some text\n"},
        // What a crash of a save of its own between the copy's creation
        // and its mode leaves.
        {"a user's empty private file beside a file for everyone, in a sticky folder", 01777, kRoot, 0666, kNobody,
         "umask 077 && : >\"$0\"", kRoot, true, kUserA},
        {"another user's folder, for the file's owner", 0777, kUserA, 0644, kNobody, "mkdir \"$0\"", kUserA, true,
         kUserA},
        {"another user's folder in a sticky folder, for the file's owner", 01777, kUserA, 0644, kNobody,
         "mkdir \"$0\"", kUserA, false, kUserA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetTheFolder(c.folderMode, c.fileOwner, c.fileMode, stored_);
        ASSERT_EQ(runProgram(asUser(c.planter, "", {"/bin/sh", "-c", c.plant, kPendingCopy})), 0);
        struct stat planted {};
        ASSERT_EQ(lstat(kPendingCopy.c_str(), &planted), 0);

        const Opened opened = runOpener(openerAs(c.opener, "", "Kept"));
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_EQ(readFile(kConfigFile), stored_);
        if (c.takenAway) {
            expectACopyThatFits();
        } else {
            struct stat there {};
            ASSERT_EQ(lstat(kPendingCopy.c_str(), &there), 0);
            EXPECT_EQ(there.st_ino, planted.st_ino);
            EXPECT_NE(opened.errors.find("not making the pending copy " + kPendingCopy), std::string::npos)
                << opened.errors;
            EXPECT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
            expectACopyThatFits();
        }
        if (c.kept != nullptr) {
            EXPECT_TRUE(heldAside(c.kept)) << "the user's file went";
        }

        addTheNewDevice();
        const Opened saved = runOpener(openerAs(c.saver, "", "Kept"));
        EXPECT_EQ(saved.status, VI_SUCCESS) << saved.errors;
        EXPECT_FALSE(toldNotSaving(saved)) << saved.errors;
        EXPECT_EQ(storedDevices().size(), 2u);
        EXPECT_EQ(readFile(kPendingCopy), "");
    }
}

// Whether another process may take the file's lock now.
bool lockableNow(const std::string& path) {
    return as(User{kRoot, {kRoot}}, [&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
}

// No file is there yet: a user's first open makes it, with its copy, and
// saves a new device. Held before any one of its steps, wherever the
// file's name is there the file has its mode for everyone and is locked,
// so that no other process loads it, or begins a save whose copy the new
// copy would take the place of, before its copy is in place. Killed there,
// it leaves no file that other users cannot open, no copy that does not
// fit, and aside only files that hold nothing; the next user's open saves.
TEST_F(PendingCopy, AUsersFirstOpenKilledAtAnyStepLeavesAFileEveryoneOpens) {
    const struct {
        const char* what;
        gid_t folderGroup;
        mode_t folderMode;
        const char* groups;  // both users', besides their own
    } cases[] = {
        {"members, in the group's folder", kUsers, 02775, "100"},
        {"users, in a sticky folder", kRoot, 01777, ""},
    };
    const std::string alias = "Sync1";
    const mode_t umaskBefore = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [&] {
            std::filesystem::remove_all(kPendingCopy);
            for (const std::string& path : setAside()) {
                std::filesystem::remove_all(path);
            }
            std::remove(kConfigFile);
            ASSERT_EQ(chown(kConfigDirectory, kRoot, c.folderGroup), 0);
            ASSERT_EQ(chmod(kConfigDirectory, c.folderMode), 0);
            addTheNewDevice();
        };
        const auto wholeAndLocked = [] {
            if (exists(kConfigFile)) {
                EXPECT_EQ(permissions(kConfigFile), 0666u);
                EXPECT_FALSE(lockableNow(kConfigFile)) << "another process may load the new file";
            }
        };
        const std::vector<std::string> creator = openerAs(kNobody, c.groups, alias);
        const std::vector<std::string> next = openerAs(kUser.uid, c.groups, alias);
        prepare();
        const StepRun whole = runKilledBeforeStep(creator, kConfigDirectory, ~0u);
        ASSERT_FALSE(whole.killed);
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(permissions(kConfigFile), 0666u);
        EXPECT_EQ(storedDevices().size(), 1u);
        expectACopyThatFits();
        for (unsigned step = 1; step <= whole.changes; ++step) {
            SCOPED_TRACE("held, then killed, before change " + std::to_string(step));
            prepare();
            ASSERT_TRUE(runKilledBeforeStep(creator, kConfigDirectory, step, wholeAndLocked).killed);
            if (exists(kConfigFile)) {
                EXPECT_EQ(permissions(kConfigFile), 0666u);
                if (exists(kPendingCopy)) {
                    EXPECT_EQ(accessOf(kPendingCopy), accessOf(kConfigFile));
                }
            } else {
                EXPECT_FALSE(exists(kPendingCopy));
            }
            expectNothingAsideButEmptyFiles();
            const Opened opened = runOpener(next);
            EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
            EXPECT_FALSE(toldNotSaving(opened)) << opened.errors;
            EXPECT_EQ(storedDevices().size(), 1u);
            EXPECT_EQ(readFile(kPendingCopy), "");
            if (HasFailure()) {
                break;
            }
        }
    }
    umask(umaskBefore);
}

// A user puts something at the copy's name before every step of root's
// open, wherever the name is free: a folder with a file in it, a link to a
// file only root may read, a file with bytes or without. Root's copy is
// there but out of step after an administrator's chmod, or there is none.
// Root's save is made all the same; nothing planted is followed or
// written, and what may hold the user's text stays aside, whole.
TEST_F(PendingCopy, WhateverAUserPutsAtTheCopysNameBetweenRootsStepsRootSaves) {
    const auto fileOf = [](const std::string& content) -> std::function<bool()> {
        return [content] {
            const int fd = open(kPendingCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool written = fd >= 0 && write(fd, content.data(), content.size()) ==
                                                static_cast<ssize_t>(content.size());
            return fd >= 0 && close(fd) == 0 && written;
        };
    };
    const std::string inside = "x";
    const struct {
        const char* what;
        std::function<bool()> plant;
        std::string kept;  // the user's text, which stays aside; empty: nothing
    } plants[] = {
        {"a folder with a file in it",
         [&] {
             if (mkdir(kPendingCopy.c_str(), 0755) != 0) {
                 return false;
             }
             writeFile(kPendingCopy + "/inside", inside);
             return true;
         },
         inside},
        {"a link to a file only root may read", [] { return symlink(kTarget.c_str(), kPendingCopy.c_str()) == 0; }, ""},
        {"an empty file", fileOf(""), ""},
        {"a file of one byte", fileOf("y"), "y"},
        {"a file of several bytes", fileOf("the user's text"), "the user's text"},
    };
    const std::string secret = "root's own text\n";
    for (const bool rootsCopy : {true, false}) {
        for (const auto& p : plants) {
            SCOPED_TRACE(std::string(p.what) + (rootsCopy ? ", root's copy out of step" : ", no copy"));
            resetTheFolder(01777, kRoot, 0666, stored_);
            if (rootsCopy) {
                makeFile(kPendingCopy, "", 0666);
            }
            ASSERT_EQ(chmod(kConfigFile, 0644), 0);
            makeFile(kTarget, secret, 0600);
            addTheNewDevice();
            unsigned planted = 0;
            const StepRun run = runHeldBeforeEveryStep({CONFIG_OPEN_PROGRAM, "Kept"}, kConfigDirectory,
                                                       [&] { planted += as(kUser, p.plant) ? 1 : 0; });
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(rootsCopy || planted > 0) << "the name was never free";
            EXPECT_EQ(storedDevices().size(), 2u) << "root's save was not made";
            expectACopyThatFits();
            EXPECT_EQ(readFile(kTarget), secret);
            EXPECT_EQ(permissions(kTarget), 0600u);
            if (planted > 0 && !p.kept.empty()) {
                EXPECT_TRUE(heldAside(p.kept)) << "the user's text went";
            }
            for (const std::string& path : setAside()) {
                const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path));
                EXPECT_EQ(readFile(folder ? path + "/inside" : path), p.kept) << path;
            }
        }
    }
}

// With nothing to save, only root and the file's owner bring the copy in
// step. Beside a file every user may write, a third user's copy would be
// its own, which the file's owner could not replace in a sticky folder
// once the file's access changed: that user leaves no copy behind.
TEST_F(PendingCopy, OnlyRootOrTheFilesOwnerMakesACopyWhereNothingIsSaved) {
    const struct {
        const char* what;
        uid_t opener;
        bool made;
    } cases[] = {
        {"root", kRoot, true},
        {"the file's owner", kUser.uid, true},
        {"a third user", kNobody, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetTheFolder(01777, kUser.uid, 0666, stored_);
        const Opened opened = runOpener(openerAs(c.opener, "", "Kept"));
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_EQ(readFile(kConfigFile), stored_) << "the open had something to save";
        if (c.made) {
            expectACopyThatFits();
        } else {
            EXPECT_FALSE(exists(kPendingCopy));
            EXPECT_TRUE(setAside().empty()) << testing::PrintToString(setAside());
        }
    }
}

// A copy that a load refuses, cut short or of a save from another text, is
// kept by every load while the file does not load by itself: it may hold
// the one whole text left. Once the file loads, the copy is emptied.
TEST_F(PendingCopy, ACopyALoadRefusesIsKeptWhileTheFileDoesNotLoad) {
    const std::string torn = stored_.substr(0, stored_.size() / 2);
    const std::string cutShort = pendingCopy(stored_, renamed(stored_, "Newer"));
    const struct {
        const char* what;
        std::string copy;
    } cases[] = {
        {"a copy cut short", cutShort.substr(0, cutShort.size() - 7)},
        {"a whole copy of a save from another text", pendingCopy(renamed(stored_, "Older"), renamed(stored_, "Newer"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(kConfigFile, torn);
        makeFile(kPendingCopy, c.copy, 0666);
        for (const uid_t user : {uid_t{1000}, kRoot}) {
            SCOPED_TRACE(user);
            const Opened opened = runOpener(openerAs(user, "", "Kept"));
            EXPECT_EQ(opened.status, tamsaerr_invParameter) << opened.errors;
            EXPECT_TRUE(ignoredTheCopy(opened)) << opened.errors;
            EXPECT_EQ(readFile(kConfigFile), torn);
            EXPECT_EQ(readFile(kPendingCopy), c.copy);
        }
        writeFile(kConfigFile, stored_);
        EXPECT_EQ(openAs(kRoot, "Kept").status, VI_SUCCESS);
        EXPECT_EQ(readFile(kPendingCopy), "");
    }
}

}  // namespace
