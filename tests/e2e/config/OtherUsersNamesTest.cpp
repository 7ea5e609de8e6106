// Names that other users make in the configuration folder, a folder every
// user may make entries in, against root's opens through the built
// library: second names of the configuration file, of its copy or of
// root's own simulated-device file, many names of one user beside another
// user's device, tens of thousands of links, and an open without /proc. A
// name counts for whoever could have made it, each user's names cost only
// that user's devices, and a pass beside any number of names finds root's
// files.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "Users.h"

namespace {

using namespace confige2e;

constexpr uid_t kUserId = 1000;
const User kUser{kUserId, {kUserId}};
const User kThirdUser{1001, {1001}};
const std::string kPendingCopy = std::string(kConfigFile) + ".new";

std::string inFolder(const std::string& name) { return std::string(kConfigDirectory) + "/" + name; }

bool told(const Opened& opened, const std::string& line) { return opened.errors.find(line) != std::string::npos; }

std::size_t timesTold(const Opened& opened, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = opened.errors.find(line); at != std::string::npos; at = opened.errors.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// Root's opens of the names in a process of its own.
Opened rootOpens(const std::vector<std::string>& names) {
    std::vector<std::string> command{CONFIG_OPEN_PROGRAM};
    command.insert(command.end(), names.begin(), names.end());
    return runOpener(command);
}

// A file of the user's own, made as the user makes one by hand.
bool makeAs(const User& user, const std::string& path, const std::string& content, mode_t mode = 0644) {
    return as(user, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
               fchmod(fd, mode) == 0 && close(fd) == 0;
    });
}

// The count names that the user makes with make(i), in a process of its
// own.
bool makeNamesAs(const User& user, int count, const std::function<bool(int)>& make) {
    return as(user, [&] {
        for (int i = 0; i < count; ++i) {
            if (!make(i)) {
                return false;
            }
        }
        return true;
    });
}

// The stored "file_owner" of each simulated device whose token begins so;
// -2 for one that has none.
std::map<std::string, double> storedOwners(const std::string& tokenStart) {
    std::map<std::string, double> owners;
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(readFile(kConfigFile).c_str()), cJSON_Delete);
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(document.get(), "devices")) {
        if (std::string(device->string).rfind(tokenStart, 0) == 0) {
            const cJSON* owner = cJSON_GetObjectItemCaseSensitive(device, "file_owner");
            owners[device->string] = cJSON_IsNumber(owner) ? owner->valuedouble : -2;
        }
    }
    return owners;
}

// A child's own mount namespace without /proc, as a container or a chroot
// that lacks it has. The sanitizers' runtime reads the process's maps
// there: in their builds only what a look through /proc at the process's
// descriptors needs is gone, an empty folder over them.
bool withoutProc() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string descriptors = "/proc/" + std::to_string(getpid()) + "/fd";
    return mount("tmpfs", descriptors.c_str(), "tmpfs", 0, nullptr) == 0 && access("/proc/self/fd/0", F_OK) != 0;
#else
    return umount2("/proc", MNT_DETACH) == 0 && access("/proc/self", F_OK) != 0;
#endif
}

class OtherUsersNames : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
        // Of the mode the library makes it with.
        ASSERT_EQ(chmod(kConfigFile, 0666), 0);
        // Root's first open saves the modules with their aliases, and makes
        // the file's copy.
        ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
        ASSERT_EQ(permissions(kPendingCopy), 0666u);
    }

    // Root's simulated device of a file of its own, recorded by root's
    // open; its alias.
    static std::string recordRoots(const std::string& stem, unsigned bus) {
        writeFile(inFolder(stem + ".fake"), fakeDevice("R" + stem, bus));
        EXPECT_EQ(chmod(inFolder(stem + ".fake").c_str(), 0644), 0);
        EXPECT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
        return aliases()["FAKE:TAMSA:" + stem];
    }
};

// The user makes 4,200 names of the configuration file, or of its copy,
// which it may read and write (as the kernel's protected_hardlinks lets
// it): neither is a device by any of them. Root's own simulated device
// opens, no line tells of a device left out, none of the names is
// recorded, and one line counts them.
TEST_F(OtherUsersNames, SecondNamesOfTheConfigurationFileOrItsCopyAreNoDevices) {
    const std::string sim = recordRoots("sim", 30);
    ASSERT_FALSE(sim.empty());
    for (const std::string& target : {std::string(kConfigFile), kPendingCopy}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(makeNamesAs(kUser, 4200, [&](int i) {
            return link(target.c_str(), inFolder("link" + std::to_string(i) + ".fake").c_str()) == 0;
        }));
        const Opened opened = rootOpens({sim});
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_FALSE(told(opened, "device FAKE:TAMSA:link")) << opened.errors;
        EXPECT_EQ(timesTold(opened, std::string("passing over 4200 simulated-device files in ") + kConfigDirectory +
                                        ": it is the configuration file or its pending copy ("),
                  1u)
            << opened.errors;
        EXPECT_TRUE(storedOwners("FAKE:TAMSA:link").empty());
        // In the sticky folder only root may take the names away: they are
        // names of root's file.
        for (int i = 0; i < 4200; ++i) {
            ASSERT_EQ(std::remove(inFolder("link" + std::to_string(i) + ".fake").c_str()), 0);
        }
    }
}

// Second names of root's simulated-device file of mode 0644, as any user
// makes them where the kernel does not protect hard links (root makes
// them here): 4,200, newer than root's other file, so listed before it.
// They count against the share of names of unknown maker, never against
// root's bound: root's other device is found and opens by its place, the
// names read are recorded with no owner of root's, and the line names the
// rest as hard links.
TEST_F(OtherUsersNames, SecondNamesOfRootsFileFillNoBoundOfRoots) {
    writeFile(inFolder("other.fake"), fakeDevice("Rother", 31));
    writeFile(inFolder("sim.fake"), fakeDevice("Rsim", 30));
    ASSERT_EQ(chmod(inFolder("sim.fake").c_str(), 0644), 0);
    for (int i = 0; i < 4200; ++i) {
        ASSERT_EQ(link(inFolder("sim.fake").c_str(), inFolder("link" + std::to_string(i) + ".fake").c_str()), 0);
    }
    const Opened opened = rootOpens({"PXI0::31-0::INSTR"});
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    EXPECT_TRUE(told(opened, "{ SessionDebugPrintOnly")) << opened.errors;
    EXPECT_EQ(timesTold(opened, std::string("passing over 3177 more simulated-device files in ") + kConfigDirectory +
                                    " (hard links that others may have made: 3177): "),
              1u)
        << opened.errors;
    const std::map<std::string, double> owners = storedOwners("FAKE:TAMSA:link");
    EXPECT_EQ(owners.size() + storedOwners("FAKE:TAMSA:sim").size(), 1024u);
    for (const auto& [token, owner] : owners) {
        EXPECT_NE(owner, 0) << token;
    }
}

// Root's file of mode 0644, so that only root's passes record other users'
// devices. User 1001 makes a simulated-device file, then user 1000 makes
// 1,100 names, files of its own or names of one file, newer and so listed
// first: root's open records user 1001's device, which then opens by its
// place for user 1001.
TEST_F(OtherUsersNames, OneUsersNamesCostAnotherUsersDeviceNothing) {
    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    const struct {
        const char* what;
        bool links;
    } cases[] = {
        {"files of its own", false},
        {"names of one file", true},
    };
    unsigned bus = 61;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string third = "w" + std::to_string(bus) + ".fake";
        ASSERT_TRUE(makeAs(kThirdUser, inFolder(third), fakeDevice("W" + std::to_string(bus), bus)));
        const std::string prefix = "u" + std::to_string(bus) + "_";
        ASSERT_TRUE(makeAs(kUser, inFolder(prefix + "0.fake"), fakeDevice("U", 20)));
        ASSERT_TRUE(makeNamesAs(kUser, 1100, [&](int i) {
            const std::string name = inFolder(prefix + std::to_string(i + 1) + ".fake");
            if (c.links) {
                return link(inFolder(prefix + "0.fake").c_str(), name.c_str()) == 0;
            }
            const std::string content = fakeDevice("U" + std::to_string(i), 100 + i % 100);
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            return fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                   close(fd) == 0;
        }));
        const Opened byRoot = rootOpens({"Kept"});
        EXPECT_EQ(byRoot.status, VI_SUCCESS) << byRoot.errors;
        EXPECT_EQ(aliases().count("FAKE:TAMSA:w" + std::to_string(bus)), 1u);
        const Opened byThird = runOpener(openerAs(kThirdUser.uid, "", "PXI0::" + std::to_string(bus) + "-0::INSTR"));
        EXPECT_EQ(byThird.status, VI_SUCCESS) << byThird.errors;
        EXPECT_TRUE(told(byThird, "{ SessionDebugPrintOnly")) << byThird.errors;
        ++bus;
    }
}

// Root's new simulated-device file beside 40,000 names of the user's that
// are newer and so listed first: links, or names of one file (which holds
// no object). Root's device is found and opens by its place. The user's
// links are looked at up to 16,384, and one line says so and counts the
// rest; the names of one file cost one look and no line.
TEST_F(OtherUsersNames, RootsNewFileIsFoundBesideTensOfThousandsOfAnotherUsersNames) {
    constexpr int kNames = 40000;
    const struct {
        const char* what;
        bool links;
        std::string unlooked;  // empty: no line
    } cases[] = {
        {"symbolic links", true, "passing over 23616 more simulated-device files in /var/lib/tamsa without a look (0 "
                                 "files, 23616 links): a walk looks at no more than 32768 files, each once whatever its "
                                 "number of names, and 16384 links"},
        {"names of one file", false, ""},
    };
    unsigned bus = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = "new" + std::to_string(bus);
        writeFile(inFolder(stem + ".fake"), fakeDevice("R" + stem, bus));
        const std::string prefix = "u" + std::to_string(bus) + "_";
        ASSERT_TRUE(makeAs(kUser, inFolder(prefix + "0.json"), "[]"));
        ASSERT_TRUE(makeNamesAs(kUser, kNames, [&](int i) {
            const std::string name = inFolder(prefix + std::to_string(i) + ".fake");
            return c.links ? symlink((prefix + "0.json").c_str(), name.c_str()) == 0
                           : link(inFolder(prefix + "0.json").c_str(), name.c_str()) == 0;
        }));
        const Opened opened = rootOpens({"PXI0::" + std::to_string(bus) + "-0::INSTR"});
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_TRUE(told(opened, "{ SessionDebugPrintOnly")) << opened.errors;
        EXPECT_EQ(timesTold(opened, "without a look"), c.unlooked.empty() ? 0u : 1u) << opened.errors;
        if (!c.unlooked.empty()) {
            EXPECT_TRUE(told(opened, c.unlooked)) << opened.errors;
        }
        for (int i = 0; i < kNames; ++i) {
            ASSERT_EQ(std::remove(inFolder(prefix + std::to_string(i) + ".fake").c_str()), 0);
        }
        ++bus;
    }
}

// Opens in a process without /proc: whether the process may write a
// simulated-device file is judged all the same. Root's new file is a
// device of root's and opens by its place; so is the user's own file for
// the user, whose pass passes root's file of mode 0644 over with a line.
TEST_F(OtherUsersNames, WhetherAFileMayBeWrittenIsJudgedWithoutProc) {
    writeFile(inFolder("roots.fake"), fakeDevice("Rroots", 50));
    ASSERT_EQ(chmod(inFolder("roots.fake").c_str(), 0644), 0);
    ASSERT_TRUE(makeAs(kUser, inFolder("users.fake"), fakeDevice("Uusers", 51)));
    const struct {
        const char* what;
        User user;
        const char* descriptor;
        bool toldRootsFile;
    } cases[] = {
        {"root", User{kRoot, {0}}, "PXI0::50-0::INSTR", false},
        {"the user", kUser, "PXI0::51-0::INSTR", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened =
            runOpener({CONFIG_OPEN_PROGRAM, c.descriptor}, [&] { return withoutProc() && become(c.user); });
        EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
        EXPECT_TRUE(told(opened, "{ SessionDebugPrintOnly")) << opened.errors;
        EXPECT_EQ(told(opened, "passing over the simulated-device file " + inFolder("roots.fake") +
                                   ": this process may not write it"),
                  c.toldRootsFile)
            << opened.errors;
    }
}

}  // namespace
