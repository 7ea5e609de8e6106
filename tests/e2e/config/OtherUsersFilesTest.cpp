// What another user makes in the configuration folder, a folder every user
// may make entries in, against root's opens through the built library: a
// selection file that is no selection, what is no regular file at the
// file's name, the file's lock held for good, a lease on the file or on a
// simulated device's, simulated-device files that hold no object or are
// huge, and a file that the opening user may only read, as every file is
// on a read-only mount. None of them hangs an open, fails another
// device's, or loses anything stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "Users.h"
#include "common/FileLockHolder.h"
#include "unit/config/AccessOf.h"
#include "unit/config/SocketAt.h"

namespace {

using namespace confige2e;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

constexpr uid_t kUserId = 1000;
const User kUser{kUserId, {kUserId}};
const std::string kPendingCopy = std::string(kConfigFile) + ".new";
// The 410 of the scenario and the alias its first save gives it.
const char* const k410 = "PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00";
// The time-synchronisation service of the opening programs, which knows
// the 410.
constexpr char kServiceScenario[] = "/var/lib/service.json";

// -52008: the status of a lock that failed.
constexpr ViStatus kLockFailed = -52008;

bool told(const Opened& opened, const std::string& line) { return opened.errors.find(line) != std::string::npos; }

std::size_t timesTold(const Opened& opened, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = opened.errors.find(line); at != std::string::npos; at = opened.errors.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// The open waited the ten seconds for what the holder holds, on any
// machine, then failed as a lock that failed, with a line that names the
// file and the holder.
void expectGaveUp(const Opened& opened, pid_t holder, const char* what) {
    EXPECT_FALSE(opened.killed) << "the open did not end";
    EXPECT_EQ(opened.status, kLockFailed) << opened.errors;
    EXPECT_GE(opened.took, 10s);
    EXPECT_TRUE(told(opened, std::string("giving up on ") + kConfigFile + " after 10 s: process " +
                                 std::to_string(holder) + " holds " + what))
        << opened.errors;
}

// A file of the user's own, as it would make one by hand.
bool makeAsUser(const std::string& path, const std::string& content, mode_t mode = 0644) {
    return as(kUser, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
               fchmod(fd, mode) == 0 && close(fd) == 0;
    });
}

class OtherUsersFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chassis.loaded());
        ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
        // Root's first open saves the modules with their aliases.
        ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
        alias410 = aliases()[k410];
        ASSERT_FALSE(alias410.empty());
        writeFile(kServiceScenario, R"({"devices":{")" + alias410 + R"(":{"attributes":{},"timeReferences":[]}}})");
    }

    // Root's opens of the names in a process of its own, which is killed
    // after `allowed`.
    static Opened rootOpens(const std::vector<std::string>& names, std::chrono::milliseconds allowed = kOpenAllowed) {
        std::vector<std::string> command{CONFIG_OPEN_PROGRAM};
        command.insert(command.end(), names.begin(), names.end());
        return runOpener(command, withService, allowed);
    }

    static bool withService() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A reading without end stops at this bound, not when the machine's
        // memory runs out. The sanitizers' shadow memory needs more.
        const rlimit memory{rlim_t{4} << 30, rlim_t{4} << 30};
        if (setrlimit(RLIMIT_AS, &memory) != 0) {
            return false;
        }
#endif
        return setenv("SIM_TDM_SCENARIO", kServiceScenario, 1) == 0;
    }

    ChassisQuery chassis;
    std::string alias410;
};

// Whatever the user puts at the selection file's name selects no card:
// root's open of the 410 fails as for a card the file does not name, at
// once, with a line naming the file. A file of the user's that names the
// card selects it.
TEST_F(OtherUsersFiles, ASelectionFileThatIsNoSelectionSelectsNoCardAndNeverHangs) {
    const std::string selection = kSelectionFile;
    const struct {
        const char* what;
        std::function<bool()> make;
        ViStatus status;
        std::string line;
    } cases[] = {
        {"a FIFO", [&] { return as(kUser, [&] { return mkfifo(selection.c_str(), 0666) == 0; }); },
         tamsaerr_deviceNotFound,
         "the selection file " + selection + " selects no timing card: it is not a regular file"},
        {"a link to a device that never ends",
         [&] { return as(kUser, [&] { return symlink("/dev/zero", selection.c_str()) == 0; }); },
         tamsaerr_deviceNotFound, "not opening " + selection + ": it leads through a link of user 1000"},
        {"no hexadecimal digit", [&] { return makeAsUser(selection, "zz\n"); }, tamsaerr_deviceNotFound,
         "the selection file " + selection + " selects no timing card: it holds no hexadecimal number of 64 bits"},
        {"a number beyond 64 bits", [&] { return makeAsUser(selection, "0x10000000000000000\n"); },
         tamsaerr_deviceNotFound,
         "the selection file " + selection + " selects no timing card: it holds no hexadecimal number of 64 bits"},
        {"the card's number", [&] { return makeAsUser(selection, "0x1a2b\n"); }, kOpenedPxi410, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(kSelectionFile);
        ASSERT_TRUE(c.make());
        const Opened opened = rootOpens({alias410}, 30s);
        EXPECT_FALSE(opened.killed) << "the open did not end";
        EXPECT_EQ(opened.status, c.status) << opened.errors;
        if (!c.line.empty()) {
            EXPECT_TRUE(told(opened, c.line)) << opened.errors;
        }
    }
}

// The user takes the lock of root's file, which it may read, and holds it:
// root's open waits ten seconds for it, then fails as a lock that failed,
// with a line naming the file and the holder. Once the holder lets go, the
// next open succeeds.
TEST_F(OtherUsersFiles, AnotherUsersLockOfTheFileFailsRootsOpenAfterTenSeconds) {
    filelockholder::FileLockHolder holder(kConfigFile, kUserId);
    ASSERT_TRUE(holder.holding());
    expectGaveUp(rootOpens({"Kept"}), holder.pid(), "its lock");
    holder.release();
    const Opened after = rootOpens({"Kept"});
    EXPECT_EQ(after.status, VI_SUCCESS) << after.errors;
}

// What the user puts at the file's name that is no regular file, a FIFO,
// a socket or a folder, fails root's open at once, with one line that
// names the file and says what is there.
TEST_F(OtherUsersFiles, WhatIsNoRegularFileAtTheFilesNameFailsTheOpenAtOnceWithALine) {
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a FIFO", [] { return mkfifo(kConfigFile, 0666) == 0; }},
        {"a socket", [] { return configtest::bindSocketAt(kConfigFile) >= 0; }},
        {"a folder", [] { return mkdir(kConfigFile, 0777) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(kConfigFile);
        ASSERT_TRUE(as(kUser, c.make));
        const Opened opened = rootOpens({"Kept"}, 30s);
        EXPECT_FALSE(opened.killed) << "the open did not end";
        EXPECT_EQ(opened.status, tamsaerr_deviceNotFound) << opened.errors;
        EXPECT_LT(opened.took, 10s);
        EXPECT_EQ(timesTold(opened, std::string("not opening ") + kConfigFile + ": it is not a regular file"), 1u)
            << opened.errors;
    }
}

// Leases of the user's on files of its own. Simulated-device files under a
// lease are passed over at once, each with a line, and the open goes on.
// A configuration file of the user's under a lease that its holder keeps
// fails root's open after ten seconds, with a line naming the holder; one
// whose holder lets go when the kernel tells it is waited for.
TEST_F(OtherUsersFiles, ALeaseOfAnotherUsersIsWaitedForTenSecondsAtMost) {
    std::vector<std::unique_ptr<filelockholder::LeaseHolder>> leases;
    for (const char* name : {"l1", "l2", "l3"}) {
        const std::string path = std::string(kConfigDirectory) + "/" + name + ".fake";
        ASSERT_TRUE(makeAsUser(path, fakeDevice(name, 20)));
        leases.push_back(std::make_unique<filelockholder::LeaseHolder>(path.c_str(), kUserId, true));
        ASSERT_TRUE(leases.back()->holding());
    }
    // The kernel's lease-break-time is 45 s by default.
    const Opened passedOver = rootOpens({"Kept"}, 30s);
    EXPECT_FALSE(passedOver.killed) << "the open waited for the leases";
    EXPECT_EQ(passedOver.status, VI_SUCCESS) << passedOver.errors;
    for (const char* name : {"l1", "l2", "l3"}) {
        EXPECT_TRUE(told(passedOver, std::string("passing over the simulated-device file ") + kConfigDirectory + "/" +
                                         name + ".fake: another process holds a lease on it"))
            << passedOver.errors;
    }
    EXPECT_EQ(aliases().count("FAKE:TAMSA:l1"), 0u);
    leases.clear();

    // The user's first open makes the file, its own.
    std::remove(kConfigFile);
    std::remove(kPendingCopy.c_str());
    ASSERT_EQ(runOpener(openerAs(kUserId, "", "no such device")).status, tamsaerr_deviceNotFound);
    struct stat file {};
    ASSERT_EQ(stat(kConfigFile, &file), 0);
    ASSERT_EQ(file.st_uid, kUserId);
    {
        filelockholder::LeaseHolder keeps(kConfigFile, kUserId, true);
        ASSERT_TRUE(keeps.holding());
        expectGaveUp(rootOpens({"Sync1"}, 30s), keeps.pid(), "a lease on it");
    }
    filelockholder::LeaseHolder letsGo(kConfigFile, kUserId, false);
    ASSERT_TRUE(letsGo.holding());
    const Opened waited = rootOpens({"Sync1"}, 30s);
    EXPECT_EQ(waited.status, VI_SUCCESS) << waited.errors;
}

// Simulated-device files of the user's that hold JSON but no object, or no
// JSON, are passed over, each with a line naming it: every other device
// opens, stored or new, and the file keeps what it held.
TEST_F(OtherUsersFiles, ASimulatedDeviceFileThatHoldsNoObjectFailsNoOtherDevice) {
    const struct {
        const char* name;
        const char* text;
        const char* why;
    } files[] = {
        {"list", "[]", "its text is JSON but no object"},
        {"number", "1", "its text is JSON but no object"},
        {"null", "null", "its text is JSON but no object"},
        {"text", "\"serialNumber\"", "its text is JSON but no object"},
        {"cut", "{\"serialNumber\":", "its text is not JSON"},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/" + f.name + ".fake", f.text));
    }
    ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/dev9.fake", fakeDevice("F0000009", 9)));
    const std::map<std::string, std::string> before = aliases();

    const Opened opened = rootOpens({"Kept", alias410, "Sync1"});
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    for (const auto& f : files) {
        EXPECT_EQ(timesTold(opened, std::string("passing over the simulated-device file ") + kConfigDirectory + "/" +
                                        f.name + ".fake: " + f.why),
                  1u)
            << opened.errors;
    }
    std::map<std::string, std::string> after = aliases();
    EXPECT_FALSE(after["FAKE:TAMSA:dev9"].empty());
    after.erase("FAKE:TAMSA:dev9");
    EXPECT_EQ(after, before);
}

// Ten sparse simulated-device files of 63 MiB each, which take no room on
// the disk: an open reads none of them.
TEST_F(OtherUsersFiles, LargeSimulatedDeviceFilesAreNotRead) {
    for (int i = 0; i < 10; ++i) {
        const std::string path = std::string(kConfigDirectory) + "/large" + std::to_string(i) + ".fake";
        ASSERT_TRUE(makeAsUser(path, ""));
        ASSERT_TRUE(as(kUser, [&] { return truncate(path.c_str(), off_t{63} * 1024 * 1024) == 0; }));
    }
    const auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        long long count = -1;
        while (io >> name >> count && name != "rchar:") {
        }
        return count;
    };
    const long long before = bytesRead();
    testing::internal::CaptureStderr();
    const ViStatus status = openAndClose("Kept");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, VI_SUCCESS) << errors;
    // The configuration, the selection file and the sysfs and device files
    // of the modules: some kilobytes.
    EXPECT_LT(bytesRead() - before, 1024 * 1024);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(errors.find(std::string("passing over the simulated-device file ") + kConfigDirectory + "/large" +
                              std::to_string(i) + ".fake: it holds more than 65536 bytes"),
                  std::string::npos)
            << errors;
    }
}

// What the folder holds, entry by entry, with each one's bytes and access.
std::map<std::string, std::string> folderState() {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(kConfigDirectory)) {
        const std::string path = entry.path().string();
        state[path] = configtest::accessOf(path) + " " + std::to_string(modified(path)) + " " + readFile(path);
    }
    return state;
}

// The folder on a file system mounted read-only: root's opens serve every
// device the file holds by alias, and nothing of the folder changes.
TEST_F(OtherUsersFiles, AFolderOnAReadOnlyFileSystemServesTheFilesAliases) {
    const std::map<std::string, std::string> before = folderState();
    ASSERT_EQ(mount(kConfigDirectory, kConfigDirectory, nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, kConfigDirectory, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const Opened opened = rootOpens({"Kept", alias410});
    ASSERT_EQ(umount(kConfigDirectory), 0);
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    EXPECT_TRUE(told(opened, std::string("serving ") + kConfigFile + " as it is")) << opened.errors;
    EXPECT_EQ(folderState(), before);
}

// Root's file of mode 0644, which every other user may read but not write:
// such a user opens every device it holds by alias and saves nothing: not
// the file, no copy, no aside. A device the file does not hold gets no
// alias that the next save need not give it: it is not found until a
// process that may write the file saves it. One line says why, once for
// the process.
TEST_F(OtherUsersFiles, AFileTheUserMayOnlyReadServesItsAliasesAndSavesNothing) {
    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    // Root's open brings the copy in step with the file.
    ASSERT_EQ(rootOpens({"Kept"}).status, VI_SUCCESS);
    ASSERT_EQ(configtest::accessOf(kPendingCopy), configtest::accessOf(kConfigFile));
    writeFile(std::string(kConfigDirectory) + "/dev9.fake", fakeDevice("F0000009", 9));
    ASSERT_EQ(chmod((std::string(kConfigDirectory) + "/dev9.fake").c_str(), 0666), 0);
    makeOld(kConfigFile);
    const std::map<std::string, std::string> before = folderState();
    // The alias the next save gives the new device.
    const std::string next = "Sync" + std::to_string(aliases().size() - 1);

    const Opened opened = runOpener(openerAs(kUserId, "", "Kept"));
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    const Opened unsaved = runOpener(asUser(kUserId, "", {CONFIG_OPEN_PROGRAM, "Kept", "Sync1", "Kept", next}));
    EXPECT_FALSE(told(unsaved, "Kept: 0x")) << unsaved.errors;
    EXPECT_FALSE(told(unsaved, "Sync1: 0x")) << unsaved.errors;
    EXPECT_EQ(unsaved.status, tamsaerr_deviceNotFound) << unsaved.errors;
    EXPECT_EQ(timesTold(unsaved, std::string("serving ") + kConfigFile +
                                     " as it is: this process may read it but not write it, so nothing is saved"),
              1u)
        << unsaved.errors;
    EXPECT_EQ(folderState(), before);

    const Opened saved = rootOpens({next});
    EXPECT_EQ(saved.status, VI_SUCCESS) << saved.errors;
    EXPECT_EQ(aliases()["FAKE:TAMSA:dev9"], next);
}

}  // namespace
