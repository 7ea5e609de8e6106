// What another user makes in the configuration folder, a folder every user
// may make entries in, against root's opens through the built library: a
// selection file that is no selection, what is no regular file at the
// file's name, the file's lock held for good, a lease on the file or on a
// simulated device's, simulated-device files that hold no object, are huge
// or are many, and a file that the opening user may only read, as every
// file is on a read-only mount. None of them stops an open, fails another
// device's, costs a pass more than its bound, or loses anything stored; a
// line about one is told once a process.
#include <cjson/cJSON.h>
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
#include "common/BytesRead.h"
#include "common/FileLockHolder.h"
#include "common/Leases.h"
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
// The 220T of the scenario at PCI 0/0/0, and its device-interface entry,
// which the cases take away and put back as while it is unplugged.
const char* const k220t = "PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0";
const std::string k220tEntry = "/proc/driver/qx/pxiA";
const std::string k220tAside = "/proc/driver/qx-aside";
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

// The one line that tells how many simulated-device files of the folder
// were passed over for the reason, from its count on, naming the first of
// them; empty where there is none.
std::string passedOverLine(const Opened& opened, std::size_t count, const std::string& why) {
    const std::string start = "passing over " + std::to_string(count) + " simulated-device files in " +
                              kConfigDirectory + ": " + why + " (";
    const std::size_t at = opened.errors.find(start);
    if (at == std::string::npos || opened.errors.find(start, at + 1) != std::string::npos) {
        return "";
    }
    return opened.errors.substr(at, opened.errors.find('\n', at) - at);
}

// The end of the line that counts the names beyond a pass's bounds.
constexpr char kBounds[] = "a pass reads no more than 4096 files and 4194304 bytes of root's and this process's user's, "
                           "1024 and 1048576 of each other user's and of hard links that others may have made, and "
                           "8192 and 8388608 of all of those together";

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

// The configuration file's document, and the same written back.
using Document = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Document storedDocument() { return Document(cJSON_Parse(readFile(kConfigFile).c_str()), cJSON_Delete); }

bool writeDocument(const Document& document) {
    char* text = cJSON_Print(document.get());
    if (text == nullptr) {
        return false;
    }
    writeFile(kConfigFile, text);
    cJSON_free(text);
    return true;
}

cJSON* storedRecordOf(const Document& document, const char* token) {
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(document.get(), "devices"), token);
}

// A stored number of the device's record; -2 where there is none.
int storedNumber(const std::string& token, const char* name) {
    const Document document = storedDocument();
    const cJSON* number = cJSON_GetObjectItemCaseSensitive(storedRecordOf(document, token.c_str()), name);
    return cJSON_IsNumber(number) ? number->valueint : -2;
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

// Leases of the user's on files of its own. A simulated-device file is
// read for reading alone, which a read lease does not stop: the device is
// served, and the lease is not broken. Files under a write lease, which
// stops every open, are passed over at once, told in one line, and the
// open goes on. A configuration file of the user's under a lease that its
// holder keeps fails root's open after ten seconds, with a line naming the
// holder; one whose holder lets go when the kernel tells it is waited for.
TEST_F(OtherUsersFiles, ALeaseOfAnotherUsersIsWaitedForTenSecondsAtMost) {
    const auto path = [](const char* name) { return std::string(kConfigDirectory) + "/" + name + ".fake"; };
    std::vector<std::unique_ptr<filelockholder::Holder>> leases;
    for (const char* name : {"r1", "r2", "w1", "w2"}) {
        ASSERT_TRUE(makeAsUser(path(name), fakeDevice(name, 20)));
        if (name[0] == 'r') {
            leases.push_back(std::make_unique<filelockholder::LeaseHolder>(path(name).c_str(), kUserId, true));
        } else {
            leases.push_back(std::make_unique<filelockholder::WriteLeaseHolder>(path(name).c_str(), kUserId));
        }
        ASSERT_TRUE(leases.back()->holding());
    }
    // The kernel's lease-break-time is 45 s by default.
    const Opened passedOver = rootOpens({"Kept"}, 30s);
    EXPECT_FALSE(passedOver.killed) << "the open waited for the leases";
    EXPECT_EQ(passedOver.status, VI_SUCCESS) << passedOver.errors;
    const std::map<std::string, std::string> stored = aliases();
    for (const char* name : {"r1", "r2"}) {
        EXPECT_EQ(stored.count(std::string("FAKE:TAMSA:") + name), 1u) << name;
        EXPECT_EQ(filelockholder::leaseState(path(name)), "ACTIVE") << name;
    }
    const std::string leased = passedOverLine(passedOver, 2, "another process holds a lease on it");
    EXPECT_FALSE(leased.empty()) << passedOver.errors;
    for (const char* name : {"w1", "w2"}) {
        EXPECT_NE(leased.find(std::string(name) + ".fake"), std::string::npos) << leased;
        EXPECT_EQ(stored.count(std::string("FAKE:TAMSA:") + name), 0u) << name;
    }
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
// JSON, are passed over, told in one line for each reason, which names a
// file alone in its reason: every other device opens, stored or new, and
// the file keeps what it held.
TEST_F(OtherUsersFiles, ASimulatedDeviceFileThatHoldsNoObjectFailsNoOtherDevice) {
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"list", "[]"}, {"number", "1"}, {"null", "null"}, {"text", "\"serialNumber\""}, {"cut", "{\"serialNumber\":"},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/" + f.name + ".fake", f.text));
    }
    ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/dev9.fake", fakeDevice("F0000009", 9)));
    const std::map<std::string, std::string> before = aliases();

    const Opened opened = rootOpens({"Kept", alias410, "Sync1"});
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    EXPECT_FALSE(passedOverLine(opened, 4, "its text is JSON but no object").empty()) << opened.errors;
    EXPECT_EQ(timesTold(opened, std::string("passing over the simulated-device file ") + kConfigDirectory +
                                    "/cut.fake: its text is not JSON"),
              1u)
        << opened.errors;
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
    const long long before = testcommon::bytesRead();
    testing::internal::CaptureStderr();
    const ViStatus status = openAndClose("Kept");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, VI_SUCCESS) << errors;
    // The configuration, the selection file and the sysfs and device files
    // of the modules: some kilobytes.
    EXPECT_LT(testcommon::bytesRead() - before, 1024 * 1024);
    EXPECT_FALSE(passedOverLine(Opened{VI_SUCCESS, errors}, 10, "it holds more than 65536 bytes").empty()) << errors;
}

// A thousand names of one file of the user's of 65,000 bytes, which holds
// no JSON: root's open reads 16 of them, some 1 MiB, and passes the rest
// over with one line that counts them and says whose they are. Without a
// bound it read 65 MB.
TEST_F(OtherUsersFiles, ManySimulatedDeviceFilesCostAPassNoMoreThanItsBound) {
    const std::string first = std::string(kConfigDirectory) + "/0.fake";
    ASSERT_TRUE(makeAsUser(first, std::string(65000, 'x')));
    ASSERT_TRUE(as(kUser, [&] {
        for (int i = 1; i < 1000; ++i) {
            const std::string name = std::string(kConfigDirectory) + "/" + std::to_string(i) + ".fake";
            if (link(first.c_str(), name.c_str()) != 0) {
                return false;
            }
        }
        return true;
    }));
    const long long before = testcommon::bytesRead();
    testing::internal::CaptureStderr();
    const ViStatus status = openAndClose("Kept");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, VI_SUCCESS) << errors;
    EXPECT_LT(testcommon::bytesRead() - before, 2 * 1024 * 1024);
    EXPECT_FALSE(passedOverLine(Opened{VI_SUCCESS, errors}, 16, "its text is not JSON").empty()) << errors;
    EXPECT_EQ(timesTold(Opened{VI_SUCCESS, errors}, std::string("passing over 984 more simulated-device files in ") +
                                                        kConfigDirectory +
                                                        " (hard links that others may have made: 984): " + kBounds),
              1u)
        << errors;
}

// Root's simulated devices beside 4,096 complete simulated-device files
// that the user writes after root's opens recorded root's: in a folder that
// lists the newest first, the user's come first. Each of root's opens, by
// alias and by the descriptor of its place: the user's files cost only the
// user's devices. One line counts the user's files beyond the bound of
// other users' files, and names no one else.
TEST_F(OtherUsersFiles, AnotherUsersFilesNeverPushRootsSimulatedDevicesOut) {
    const struct {
        const char* stem;
        unsigned bus;
    } roots[] = {{"sim", 4}, {"sim2", 10}, {"sim3", 11}};
    for (const auto& r : roots) {
        writeFile(std::string(kConfigDirectory) + "/" + r.stem + ".fake", fakeDevice(std::string("R") + r.stem, r.bus));
    }
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    std::map<std::string, std::string> stored = aliases();
    std::vector<std::string> names;
    for (const auto& r : roots) {
        names.push_back(stored[std::string("FAKE:TAMSA:") + r.stem]);
        ASSERT_FALSE(names.back().empty()) << r.stem;
    }
    names.push_back("PXI0::4-0::INSTR");
    ASSERT_TRUE(as(kUser, [] {
        for (int i = 0; i < 4096; ++i) {
            // At buses no module and none of root's devices holds.
            const std::string content = fakeDevice("U" + std::to_string(i), 20 + i % 200);
            const int fd = open((std::string(kConfigDirectory) + "/u" + std::to_string(i) + ".fake").c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
                close(fd) != 0) {
                return false;
            }
        }
        return true;
    }));

    const Opened opened = rootOpens(names);
    EXPECT_EQ(opened.status, VI_SUCCESS) << opened.errors;
    for (const std::string& name : names) {
        EXPECT_FALSE(told(opened, name + ": 0x")) << opened.errors;
    }
    EXPECT_TRUE(told(opened, "{ SessionDebugPrintOnly")) << opened.errors;
    EXPECT_EQ(timesTold(opened, "more simulated-device files"), 1u) << opened.errors;
    EXPECT_TRUE(told(opened, std::string("passing over 3072 more simulated-device files in ") + kConfigDirectory +
                                 " (user 1000: 3072): " + kBounds))
        << opened.errors;
}

// A process that polls for a name no device has is told about the user's
// bad simulated-device file once, however many passes it makes, and again
// once the file changes.
TEST_F(OtherUsersFiles, ALineAboutAnotherUsersFileIsToldOnceAProcess) {
    const std::string path = std::string(kConfigDirectory) + "/bad.fake";
    ASSERT_TRUE(makeAsUser(path, "[]"));
    const std::string line = "passing over the simulated-device file " + path + ": its text is JSON but no object";
    const auto pollThrice = [&] {
        const std::size_t builds = chassis.sessionsOpened();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
        }
        const Opened opened{VI_SUCCESS, testing::internal::GetCapturedStderr()};
        // Each open of a name the cache lacks builds the configuration anew.
        EXPECT_GE(chassis.sessionsOpened(), builds + 3);
        return timesTold(opened, line);
    };
    EXPECT_EQ(pollThrice(), 1u);
    EXPECT_EQ(pollThrice(), 0u);
    ASSERT_TRUE(as(kUser, [&] {
        writeFile(path, "[1]");
        return readFile(path) == "[1]";
    }));
    EXPECT_EQ(pollThrice(), 1u);
}

// Root's simulated-device file of mode 0644, which the user may read but
// not write: in a pass that may write the configuration file (of mode
// 0666) it is no device of the user's, and is passed over with a line; in
// a pass that may only read the file (of mode 0644), whose record of the
// device root saved, it serves the device.
TEST_F(OtherUsersFiles, ARootsSimulatedDeviceTheUserMayOnlyReadIsServedWhereThePassMayOnlyRead) {
    const std::string path = std::string(kConfigDirectory) + "/dev9.fake";
    writeFile(path, fakeDevice("F0000009", 9));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    const std::string alias = aliases()["FAKE:TAMSA:dev9"];
    ASSERT_FALSE(alias.empty());

    ASSERT_EQ(chmod(kConfigFile, 0666), 0);
    const Opened mayWrite = runOpener(openerAs(kUserId, "", alias));
    EXPECT_EQ(mayWrite.status, tamsaerr_deviceNotFound) << mayWrite.errors;
    EXPECT_TRUE(told(mayWrite, "passing over the simulated-device file " + path + ": this process may not write it"))
        << mayWrite.errors;

    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    const Opened mayOnlyRead = runOpener(openerAs(kUserId, "", alias));
    EXPECT_EQ(mayOnlyRead.status, VI_SUCCESS) << mayOnlyRead.errors;
    EXPECT_FALSE(told(mayOnlyRead, "passing over the simulated-device file " + path)) << mayOnlyRead.errors;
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
// process that may write the file saves it; so is one whose token differs
// from a stored one only in letter case (KEPT beside the stored kept). One
// line says why, once for the process.
TEST_F(OtherUsersFiles, AFileTheUserMayOnlyReadServesItsAliasesAndSavesNothing) {
    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    // Root's open brings the copy in step with the file.
    ASSERT_EQ(rootOpens({"Kept"}).status, VI_SUCCESS);
    ASSERT_EQ(configtest::accessOf(kPendingCopy), configtest::accessOf(kConfigFile));
    for (const std::string stem : {"dev9", "KEPT"}) {
        SCOPED_TRACE(stem);
        const std::string path = std::string(kConfigDirectory) + "/" + stem + ".fake";
        writeFile(path, fakeDevice("F0000009", 9));
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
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
        EXPECT_EQ(aliases()["FAKE:TAMSA:" + stem], next);
    }
}

// Simulated-device files of the user's that put a device at a module's
// place, the 220T's bus 0, device 0 and the 410's bus 2, and one of root's
// at the 220T's other id's bus 3, device 14: root's open of that place's
// descriptor opens the module, never the print-only session, and for
// root's file one line of the process names the file passed over. The
// user's simulated device at a place no module holds opens by no
// descriptor either; root's own at such a place does. Each opens by its
// alias.
TEST_F(OtherUsersFiles, ASimulatedDeviceNeverTakesThePlaceOfAModuleThatIsThere) {
    const struct {
        const char* stem;
        unsigned bus;
        unsigned device;
        const char* descriptor;
        bool usersFile;
        ViStatus status;
        bool printOnly;
    } devices[] = {
        {"a", 0, 0, "PXI0::0-0::INSTR", true, VI_SUCCESS, false},
        {"b", 2, 0, "PXI0::2-0::INSTR", true, VI_SUCCESS, false},
        {"c", 9, 0, "PXI0::9-0::INSTR", true, tamsaerr_deviceNotFound, false},
        {"d", 11, 0, "PXI0::11-0::INSTR", false, VI_SUCCESS, true},
        {"e", 3, 14, "PXI0::3-14.1::INSTR", false, VI_SUCCESS, false},
    };
    for (const auto& d : devices) {
        const std::string file = std::string(kConfigDirectory) + "/" + d.stem + ".fake";
        std::string content = fakeDevice(d.stem, d.bus);
        // The 220T of the other id is at function 1.
        const std::string at = R"("pciDeviceNumber":0,"pciFunctionNumber":0)";
        content.replace(content.find(at), at.size(),
                        "\"pciDeviceNumber\":" + std::to_string(d.device) + ",\"pciFunctionNumber\":" +
                            (d.device == 0 ? "0" : "1"));
        if (d.usersFile) {
            ASSERT_TRUE(makeAsUser(file, content));
        } else {
            writeFile(file, content);
        }
    }
    for (const auto& d : devices) {
        SCOPED_TRACE(d.descriptor);
        const std::string file = std::string(kConfigDirectory) + "/" + d.stem + ".fake";
        const Opened opened = rootOpens({d.descriptor, d.descriptor});
        EXPECT_EQ(opened.status, d.status) << opened.errors;
        EXPECT_EQ(told(opened, "{ SessionDebugPrintOnly"), d.printOnly) << opened.errors;
        EXPECT_EQ(timesTold(opened, "] passing over the simulated device FAKE:TAMSA:" + std::string(d.stem) + " of " +
                                        file + ": a device that is really there holds its place, bus " +
                                        std::to_string(d.bus) + ", device " + std::to_string(d.device)),
                  d.usersFile || d.printOnly ? 0u : 1u)
            << opened.errors;
        const Opened byAlias = rootOpens({aliases()[std::string("FAKE:TAMSA:") + d.stem]});
        EXPECT_EQ(byAlias.status, VI_SUCCESS) << byAlias.errors;
        EXPECT_TRUE(told(byAlias, "{ SessionDebugPrintOnly")) << byAlias.errors;
    }
}

// Round after round the user makes simulated-device files, root's open
// records them and the user takes them away: root's file keeps no more of
// them than its bound, the newest, whatever the number of rounds; root's
// own simulated device whose file is gone stays, and so does every device
// of the station with its alias.
TEST_F(OtherUsersFiles, WhatAnotherUsersGoneSimulatedDevicesLeaveIsBoundedOverPasses) {
    const std::string mine = std::string(kConfigDirectory) + "/mine.fake";
    writeFile(mine, fakeDevice("F0000001", 30));
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
    ASSERT_EQ(std::remove(mine.c_str()), 0);
    const std::map<std::string, std::string> station = aliases();
    ASSERT_EQ(station.count("FAKE:TAMSA:mine"), 1u);

    // What a pass keeps of other users' simulated devices whose file is
    // gone, and more than that in each round.
    constexpr std::size_t kBound = 64;
    constexpr int kRounds = 3;
    constexpr int kFiles = 80;
    const auto name = [](int round, int i) {
        return std::string(kConfigDirectory) + "/r" + std::to_string(round) + "_" + std::to_string(i) + ".fake";
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(as(kUser, [&] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string serial = std::string("R") + std::to_string(round) + "_" + std::to_string(i);
                writeFile(name(round, i), fakeDevice(serial, 40));
            }
            return true;
        }));
        ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);
        ASSERT_TRUE(as(kUser, [&] {
            for (int i = 0; i < kFiles; ++i) {
                if (std::remove(name(round, i).c_str()) != 0) {
                    return false;
                }
            }
            return true;
        }));
    }
    ASSERT_EQ(rootOpens({"no such device"}).status, tamsaerr_deviceNotFound);

    const std::map<std::string, std::string> after = aliases();
    std::size_t users = 0;
    for (const auto& [token, alias] : after) {
        if (token.rfind("FAKE:TAMSA:r", 0) == 0) {
            ++users;
            EXPECT_EQ(token.rfind("FAKE:TAMSA:r" + std::to_string(kRounds - 1) + "_", 0), 0u) << token;
        }
    }
    EXPECT_GT(users, 0u);
    EXPECT_LE(users, kBound);
    for (const auto& [token, alias] : station) {
        EXPECT_EQ(after.count(token) != 0 ? after.at(token) : "", alias) << token;
    }
}

// A simulated-device file of the user's that claims the place of a module
// the station does not know yet (the 220T's bus 0, device 0, which the
// chassis-query library puts in chassis 1, slot 4), while the module is
// away: root's pass gives the simulated device a numbered alias and no
// chassis or slot, so that the module, once it is back, is named after its
// slot and opens by that name. The opens are root's in this process, whose
// chassis-query library knows the place.
TEST_F(OtherUsersFiles, ASimulatedDeviceTakesNoNameOfThePlaceItsFileClaims) {
    {
        Document document = storedDocument();
        cJSON_DeleteItemFromObjectCaseSensitive(cJSON_GetObjectItemCaseSensitive(document.get(), "devices"), k220t);
        ASSERT_TRUE(writeDocument(document));
    }
    ASSERT_EQ(chmod(kConfigFile, 0644), 0);
    fs::rename(k220tEntry, k220tAside);
    chassis.place(0, 0, 0, 1, 4);
    ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/a.fake", fakeDevice("a", 0)));

    ASSERT_EQ(openAndClose("Kept"), VI_SUCCESS);
    EXPECT_EQ(aliases()["FAKE:TAMSA:a"], "Sync1");
    EXPECT_EQ(storedNumber("FAKE:TAMSA:a", "pxi_chassis_number"), -1);
    EXPECT_EQ(storedNumber("FAKE:TAMSA:a", "pxi_slot_number"), -1);

    fs::rename(k220tAside, k220tEntry);
    bool printOnly = true;
    EXPECT_EQ(openAndClose("PXI1Slot4", printOnly), kOpenedPxie220t);
    EXPECT_FALSE(printOnly);
    EXPECT_EQ(aliases()[k220t], "PXI1Slot4");
    EXPECT_EQ(aliases()["FAKE:TAMSA:a"], "Sync1");
}

// While the 220T is away, a simulated-device file of the user's at its
// place answers none of root's descriptors of that place, by bus and
// device or by chassis and slot: they are not found, as without the file,
// and the simulated device opens by its alias. Once the module is back,
// each opens the module. The opens are root's in this process, whose
// chassis-query library puts the module in chassis 1, slot 4.
TEST_F(OtherUsersFiles, AModulesPlaceIsAnsweredByNoSimulatedDeviceWhileTheModuleIsAway) {
    const char* const descriptors[] = {"PXI0::0-0::INSTR", "PXI0::0::INSTR", "PXI0::CHASSIS1::SLOT4::INSTR",
                                       "PXI0::CHASSIS1::SLOT4::INDEX0"};
    chassis.place(0, 0, 0, 1, 4);
    // A pass that sees the module keeps where it is.
    ASSERT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
    fs::rename(k220tEntry, k220tAside);
    ASSERT_TRUE(makeAsUser(std::string(kConfigDirectory) + "/a.fake", fakeDevice("a", 0)));
    ASSERT_EQ(openAndClose("no such device"), tamsaerr_deviceNotFound);
    const std::string simulated = aliases()["FAKE:TAMSA:a"];
    ASSERT_FALSE(simulated.empty());
    for (const char* descriptor : descriptors) {
        bool printOnly = true;
        EXPECT_EQ(openAndClose(descriptor, printOnly), tamsaerr_deviceNotFound) << descriptor;
        EXPECT_FALSE(printOnly) << descriptor;
    }
    bool printOnly = false;
    EXPECT_EQ(openAndClose(simulated.c_str(), printOnly), VI_SUCCESS);
    EXPECT_TRUE(printOnly);

    fs::rename(k220tAside, k220tEntry);
    for (const char* descriptor : descriptors) {
        printOnly = true;
        EXPECT_EQ(openAndClose(descriptor, printOnly), kOpenedPxie220t) << descriptor;
        EXPECT_FALSE(printOnly) << descriptor;
    }
}

// Records the user puts into the file of mode 0666, as any user may: a
// record of a module that is not there, held present as "simulated", of
// the 410's id and the selected serial number or of a 220T's id. Neither
// opens, for root or the user: each is not found, as a module that is not
// there is.
TEST_F(OtherUsersFiles, ARecordOfAModuleThatIsNotThereIsNotFoundWhateverItSays) {
    ASSERT_EQ(chmod(kConfigFile, 0666), 0);
    ASSERT_TRUE(as(kUser, [] {
        Document document = storedDocument();
        cJSON* devices = cJSON_GetObjectItemCaseSensitive(document.get(), "devices");
        const struct {
            const char* token;
            const char* alias;
            int deviceId;
        } records[] = {
            {"PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:f8:00", "Planted410", 23377},
            {"PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:f8", "Planted220T", 23089},
        };
        for (const auto& r : records) {
            cJSON* record = cJSON_CreateObject();
            cJSON_AddStringToObject(record, "alias", r.alias);
            cJSON_AddStringToObject(record, "serial_number", "1A2B");
            cJSON_AddTrueToObject(record, "simulated");
            cJSON_AddNumberToObject(record, "device_id", r.deviceId);
            cJSON_AddNumberToObject(record, "subsystem_id", 18);
            cJSON_AddNumberToObject(record, "pxi_chassis_number", -1);
            cJSON_AddNumberToObject(record, "pxi_slot_number", -1);
            cJSON_AddItemToObject(devices, r.token, record);
        }
        return writeDocument(document);
    }));
    for (const char* alias : {"Planted410", "Planted220T"}) {
        SCOPED_TRACE(alias);
        const Opened byRoot = rootOpens({alias});
        EXPECT_EQ(byRoot.status, tamsaerr_deviceNotFound) << byRoot.errors;
        const Opened byTheUser = runOpener(openerAs(kUserId, "", alias), withService);
        EXPECT_EQ(byTheUser.status, tamsaerr_deviceNotFound) << byTheUser.errors;
    }
    // The 410 itself opens.
    EXPECT_EQ(rootOpens({alias410}).status, VI_SUCCESS);
}

}  // namespace
