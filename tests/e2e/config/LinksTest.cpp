// Links in the configuration folder, through the built library: a link at
// the file's name or at a simulated device's is followed only where root
// or the opening process's own user made it, whatever the folder lets
// other users do there, and nothing a user puts at a name that root is
// about to create, or swaps for root's file before it gets its name, is
// followed or put in the file's place. Root's file outside the folder
// stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "StepKiller.h"
#include "Users.h"
#include "unit/config/AccessOf.h"

namespace {

using namespace confige2e;
using configtest::accessOf;

namespace fs = std::filesystem;

const std::string kPendingCopy = std::string(kConfigFile) + ".new";
// Outside the configuration folder: root's alone.
const std::string kSecret = "/var/lib/secret";
constexpr uid_t kUserId = 1000;
const std::string kNewDevice = std::string(kConfigDirectory) + "/dev100.fake";

// A configuration with one stored simulated device, aliased "Secret".
const std::string kSecretConfiguration =
    R"({"version":1,"oldest_compatible_version":1,"devices":{"FAKE:TAMSA:secret":{"alias":"Secret",)"
    R"("serial_number":"","simulated":true,"device_id":23377,"subsystem_id":18,"pxi_chassis_number":-1,)"
    R"("pxi_slot_number":-1}}})";

struct Folder {
    const char* what;
    gid_t group;
    mode_t mode;
    const char* groups;  // the user's besides its own, which let it make entries
};

const Folder kEveryUsers{"a folder every user may write", kRoot, 0777, ""};
const Folder kGroups{"the group's folder, of which the user is a member", kUsers, 02775, "100"};
const Folder kSticky{"a sticky folder", kRoot, 01777, ""};

void makeFile(const std::string& path, const std::string& content, mode_t mode, uid_t owner = kRoot) {
    writeFile(path, content);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The folder with nothing in it but what the case makes, shared as given.
void emptyTheFolder(const Folder& folder) {
    for (const auto& entry : fs::directory_iterator(kConfigDirectory)) {
        fs::remove_all(entry.path());
    }
    ASSERT_EQ(chown(kConfigDirectory, kRoot, folder.group), 0);
    ASSERT_EQ(chmod(kConfigDirectory, folder.mode), 0);
}

// A link the user makes, as it would by hand.
void linkAs(uid_t user, const std::string& groups, const std::string& target, const std::string& link) {
    ASSERT_EQ(runProgram(asUser(user, groups, {"/bin/ln", "-s", target, link})), 0) << link;
}

// The door's line, or the walk's for a simulated device.
bool toldNotFollowed(const Opened& opened, const std::string& path, uid_t owner) {
    return opened.errors.find(path + ": it leads through a link of user " + std::to_string(owner) +
                              ", who is neither root nor this process's user") != std::string::npos;
}

// What a file holds and who may reach it, as text that tells two apart.
std::string stateOf(const std::string& path) { return accessOf(path) + " " + readFile(path); }

// A user who may make entries in the folder links the file's name to a
// file of root's alone, empty or holding a configuration. Root's open does
// not follow it, in any kind of folder: it fails as for a path that is no
// regular file, says which link it refused, and leaves root's file and the
// link as they were. Root's own link and the user's own, opened by that
// user, are followed.
TEST(Links, AnotherUsersLinkAtTheFilesNameIsNotFollowedByRoot) {
    for (const Folder& folder : {kEveryUsers, kGroups, kSticky}) {
        for (const std::string& secret : {std::string(), kSecretConfiguration}) {
            SCOPED_TRACE(std::string(folder.what) + (secret.empty() ? ", an empty file" : ", a configuration"));
            emptyTheFolder(folder);
            makeFile(kNewDevice, fakeDevice("F1000", 10), 0666);
            makeFile(kSecret, secret, 0600);
            const std::string before = stateOf(kSecret);
            linkAs(kUserId, folder.groups, kSecret, kConfigFile);
            struct stat link {};
            ASSERT_EQ(lstat(kConfigFile, &link), 0);

            for (const char* name : {"Secret", "Sync1"}) {
                const Opened opened = runOpener({CONFIG_OPEN_PROGRAM, name});
                EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << name << ": " << opened.errors;
                EXPECT_TRUE(toldNotFollowed(opened, kConfigFile, kUserId)) << opened.errors;
            }
            EXPECT_EQ(stateOf(kSecret), before);
            struct stat after {};
            ASSERT_EQ(lstat(kConfigFile, &after), 0);
            EXPECT_EQ(after.st_ino, link.st_ino);
            EXPECT_FALSE(exists(kPendingCopy));
        }
    }

    const struct {
        const char* what;
        uid_t owner;  // of the link, of its target and of the opener
    } own[] = {
        {"root's own link", kRoot},
        {"a user's own link, opened by that user", kUserId},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.what);
        emptyTheFolder(kEveryUsers);
        const std::string target = "/var/lib/linked.config";
        makeFile(target, kSecretConfiguration, 0666, o.owner);
        linkAs(o.owner, "", target, kConfigFile);
        const Opened opened = runOpener(openerAs(o.owner, "", "Secret"));
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_TRUE(fs::is_symlink(kConfigFile));
        EXPECT_EQ(storedDevices(target).size(), 1u);
    }
}

// A user's link named as a simulated device, to root's file of a device's
// properties, is no device for root: its file stays out of the
// configuration that every user may read, with a debug line naming it.
// Root's own link and a user's own, opened by that user, are devices.
TEST(Links, ALinkNamedAsASimulatedDeviceIsFollowedOnlyWhereRootOrTheOpenersUserMadeIt) {
    const std::string link = std::string(kConfigDirectory) + "/x.fake";
    const std::string target = "/var/lib/device.json";
    const struct {
        const char* what;
        uid_t maker;  // of the link
        uid_t targetOwner;
        mode_t targetMode;
        uid_t opener;
        bool device;
    } cases[] = {
        {"another user's link to root's file, opened by root", kUserId, kRoot, 0600, kRoot, false},
        // The file may be read by all: only the link keeps it out.
        {"another user's link, opened by a third user", kUserId, kUserId, 0666, kNobody, false},
        {"root's own link, opened by root", kRoot, kRoot, 0600, kRoot, true},
        {"a user's own link, opened by that user", kUserId, kUserId, 0600, kUserId, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emptyTheFolder(kEveryUsers);
        makeFile(target, fakeDevice("SECRET", 7), c.targetMode, c.targetOwner);
        const std::string before = stateOf(target);
        linkAs(c.maker, "", target, link);

        const Opened opened = runOpener(openerAs(c.opener, "", "Sync1"));
        EXPECT_EQ(opened.status, c.device ? VI_SUCCESS : tamsaerr_deviceNotFound) << opened.errors;
        EXPECT_EQ(toldNotFollowed(opened, link, c.maker), !c.device) << opened.errors;
        const std::vector<StoredDevice> stored = storedDevices();
        ASSERT_EQ(stored.size(), c.device ? 1u : 0u) << readFile(kConfigFile);
        if (c.device) {
            EXPECT_EQ(stored[0].token, "FAKE:TAMSA:x");
            EXPECT_EQ(stored[0].serialNumber, "SECRET");
        }
        EXPECT_EQ(stateOf(target), before);
    }
}

// Whether the name is one of an aside of the file or of its copy.
bool isAside(const std::string& name) {
    return name.rfind(std::string(kConfigFile) + ".aside-", 0) == 0 || name.rfind(kPendingCopy + ".aside-", 0) == 0;
}

// The asides of the file and of its copy that are regular files now.
std::vector<std::string> regularAsides() {
    std::vector<std::string> asides;
    for (const auto& entry : fs::directory_iterator(kConfigDirectory)) {
        if (isAside(entry.path().string()) && fs::is_regular_file(fs::symlink_status(entry.path()))) {
            asides.push_back(entry.path().string());
        }
    }
    return asides;
}

// The file at its name as root's open makes it, for everyone, with the
// new device saved and an empty copy that fits beside it.
void expectRootsFileWithItsCopy() {
    struct stat info {};
    ASSERT_EQ(lstat(kConfigFile, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(storedDevices().size(), 1u);
    EXPECT_EQ(accessOf(kPendingCopy), accessOf(kConfigFile));
    EXPECT_EQ(readFile(kPendingCopy), "");
}

// No file is there yet, and root's open makes it. Held before each of its
// steps in turn, a user who may rename root's entries puts, in place of
// each aside that root has made and not yet given its name, a link to
// root's file outside the folder. Whatever root's renames then put at the
// file's name or the copy's, root follows no link: its file outside the
// folder stays as it was; where the open succeeds, the file at its name is
// root's, with a copy that fits, and where it fails, it says which link it
// refused.
TEST(Links, AUserWhoSwapsRootsAsideBeforeItsRenameHasNoLinkFollowed) {
    for (const Folder& folder : {kEveryUsers, kGroups}) {
        for (const std::string& secret : {std::string(), kSecretConfiguration}) {
            SCOPED_TRACE(std::string(folder.what) + (secret.empty() ? ", an empty file" : ", a configuration"));
            const User user{kUserId, {kUserId, kUsers}};
            const auto prepare = [&] {
                emptyTheFolder(folder);
                makeFile(kNewDevice, fakeDevice("F1000", 10), 0666);
                makeFile(kSecret, secret, 0600);
            };
            prepare();
            const std::vector<std::string> rootsOpen{CONFIG_OPEN_PROGRAM, "Sync1"};
            const StepRun whole = runKilledBeforeStep(rootsOpen, kConfigDirectory, ~0u);
            ASSERT_FALSE(whole.killed);
            ASSERT_EQ(whole.status, 0);
            const std::string before = [&] {
                prepare();
                return stateOf(kSecret);
            }();
            unsigned swapped = 0;
            for (unsigned step = 1; step <= whole.changes; ++step) {
                SCOPED_TRACE("swapped before change " + std::to_string(step));
                prepare();
                bool swappedHere = false;
                const StepRun run = runHeldBeforeStep(rootsOpen, kConfigDirectory, step, [&] {
                    for (const std::string& aside : regularAsides()) {
                        const std::string stash = std::string(kConfigDirectory) + "/stash" + std::to_string(step);
                        swappedHere = as(user, [&] {
                                          return rename(aside.c_str(), stash.c_str()) == 0 &&
                                                 symlink(kSecret.c_str(), aside.c_str()) == 0;
                                      }) ||
                                      swappedHere;
                    }
                });
                swapped += swappedHere ? 1 : 0;
                EXPECT_FALSE(run.killed);
                EXPECT_EQ(stateOf(kSecret), before);
                const Opened opened = runOpener(rootsOpen);
                EXPECT_EQ(stateOf(kSecret), before);
                if (opened.status == VI_SUCCESS) {
                    expectRootsFileWithItsCopy();
                } else {
                    EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << opened.errors;
                    EXPECT_TRUE(toldNotFollowed(opened, kConfigFile, kUserId)) << opened.errors;
                }
                if (HasFailure()) {
                    return;
                }
            }
            EXPECT_GT(swapped, 0u) << "no aside was ever there to swap";
        }
    }
}

// Root saves beside a file whose copy an administrator's chmod put out of
// step, so that the save makes a new one. A user who may rename root's
// entries swaps the new copy's aside, right before its rename, for a link
// to root's file outside the folder or for a file of its own. The save is
// made only through a copy at the copy's name: while the file is written,
// that name holds the whole copy of the save. Root's next open saves.
TEST(Links, ASaveIsMadeOnlyThroughACopyThatHasTheCopysName) {
    const User user{kUserId, {kUserId}};
    const struct {
        const char* what;
        bool (*put)(const std::string& name);
    } swaps[] = {
        {"a link to root's file", [](const std::string& name) { return symlink(kSecret.c_str(), name.c_str()) == 0; }},
        {"an empty file of the user's",
         [](const std::string& name) {
             const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             return fd >= 0 && fchmod(fd, 0644) == 0 && close(fd) == 0;
         }},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.what);
        emptyTheFolder(kEveryUsers);
        makeFile(kSecret, kSecretConfiguration, 0600);
        const std::string before = stateOf(kSecret);
        ASSERT_EQ(runOpener({CONFIG_OPEN_PROGRAM, "Sync1"}).status, tamsaerr_deviceNotFound);
        ASSERT_EQ(chmod(kConfigFile, 0644), 0);
        makeFile(kNewDevice, fakeDevice("F1000", 10), 0666);
        bool swapped = false;
        unsigned writesOfTheFile = 0;
        const StepRun run = runHeldBeforeEveryCall(
            {CONFIG_OPEN_PROGRAM, "Sync1"}, kConfigDirectory, [&](const stepkiller::HeldCall& call) {
                if (!swapped && call.path2 == kPendingCopy && isAside(call.path)) {
                    const std::string stash = std::string(kConfigDirectory) + "/stash";
                    swapped = as(user, [&] { return rename(call.path.c_str(), stash.c_str()) == 0 && swap.put(call.path); });
                }
                const bool writes = call.number == SYS_write || call.number == SYS_pwrite64 || call.number == SYS_writev;
                if (writes && call.path == kConfigFile) {
                    ++writesOfTheFile;
                    struct stat copy {};
                    EXPECT_TRUE(lstat(kPendingCopy.c_str(), &copy) == 0 && S_ISREG(copy.st_mode) &&
                                holdsASave(readFile(kPendingCopy)))
                        << "the file is written without a whole copy at the copy's name";
                }
            });
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(swapped) << "no copy's aside was renamed";
        EXPECT_EQ(stateOf(kSecret), before);
        if (writesOfTheFile == 0) {
            EXPECT_EQ(storedDevices().size(), 0u);
            const Opened next = runOpener({CONFIG_OPEN_PROGRAM, "Sync1"});
            EXPECT_EQ(next.status, VI_SUCCESS) << next.errors;
        }
        EXPECT_EQ(storedDevices().size(), 1u);
        EXPECT_EQ(accessOf(kPendingCopy), accessOf(kConfigFile));
        EXPECT_EQ(readFile(kPendingCopy), "");
        EXPECT_EQ(stateOf(kSecret), before);
    }
}

// Right before root creates each aside, at the very name it is about to
// create, a user puts a link to root's file outside the folder. Root makes
// its file and copy under other names, follows none of the links, and
// leaves them and root's file as they were.
TEST(Links, ALinkAtTheNameOfAnAsideAboutToBeMadeIsNotFollowed) {
    emptyTheFolder(kEveryUsers);
    makeFile(kNewDevice, fakeDevice("F1000", 10), 0666);
    makeFile(kSecret, kSecretConfiguration, 0600);
    const std::string before = stateOf(kSecret);
    const User user{kUserId, {kUserId}};
    // One link for the file's aside and one for the copy's: at every try,
    // it would keep root from making any.
    std::vector<std::string> planted;
    const auto plantedFor = [&](const std::string& start) {
        return std::any_of(planted.begin(), planted.end(),
                           [&](const std::string& link) { return link.rfind(start, 0) == 0; });
    };
    const StepRun run = runHeldBeforeEveryCall(
        {CONFIG_OPEN_PROGRAM, "Sync1"}, kConfigDirectory, [&](const stepkiller::HeldCall& call) {
            const bool creates = call.number == SYS_open || call.number == SYS_openat;
            const std::string start = call.path.rfind(kPendingCopy, 0) == 0 ? kPendingCopy : std::string(kConfigFile);
            if (creates && isAside(call.path) && !plantedFor(start + ".aside-") &&
                as(user, [&] { return symlink(kSecret.c_str(), call.path.c_str()) == 0; })) {
                planted.push_back(call.path);
            }
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(planted.size(), 2u) << "no link before the file's aside and the copy's";
    EXPECT_EQ(stateOf(kSecret), before);
    expectRootsFileWithItsCopy();
    for (const std::string& link : planted) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
}

}  // namespace
