// A configuration save interrupted anywhere, through the built library: a
// process killed before any one of the save's changes to the configuration
// folder, or one whose writes the disk cannot hold. Whatever it left, the
// next process opens every device by the alias it had, and its file holds
// the merged configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "StepKiller.h"

namespace {

using namespace confige2e;

const std::string kPendingCopy = std::string(kConfigFile) + ".new";

constexpr int kStoredDevices = 44;
constexpr int kNewDevices = 4;

// Simulated devices number first to end - 1 in the configuration folder.
void addFakeDevices(int first, int end) {
    for (int i = first; i < end; ++i) {
        writeFile(std::string(kConfigDirectory) + "/dev" + std::to_string(100 + i) + ".fake",
                  fakeDevice("F" + std::to_string(1000 + i), static_cast<unsigned>(10 + i)));
    }
}

class InterruptedSave : public testing::Test {
protected:
    // The stored configuration: every stored device with an alias of the
    // user's, in the reverse of the order the library writes them, so that
    // the save rewrites the file from its first device on. Then new devices
    // appear, which the next load merges and saves.
    void SetUp() override {
        addFakeDevices(0, kStoredDevices);
        ASSERT_EQ(runProgram({CONFIG_OPEN_PROGRAM, "Sync1"}), 0);
        before_ = withUserAliases(readFile(kConfigFile));
        ASSERT_GT(before_.size(), 8192u);
        addFakeDevices(kStoredDevices, kStoredDevices + kNewDevices);

        // What an uninterrupted save writes.
        restoreBefore();
        ASSERT_EQ(runProgram(opener(userAliases_)), 0);
        after_ = readFile(kConfigFile);
        ASSERT_TRUE(after_ != before_);
        for (const StoredDevice& d : storedDevices()) {
            allAliases_.push_back(d.alias);
            const auto stored = userAliasOf_.find(d.token);
            if (stored != userAliasOf_.end()) {
                EXPECT_EQ(d.alias, stored->second) << d.token;
            }
        }
        ASSERT_EQ(allAliases_.size(), static_cast<std::size_t>(kStoredDevices + kNewDevices));
    }

    std::string withUserAliases(const std::string& written) {
        std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(written.c_str()), cJSON_Delete);
        cJSON* devices = cJSON_GetObjectItemCaseSensitive(document.get(), "devices");
        cJSON* reversed = cJSON_CreateObject();
        int n = 0;
        while (cJSON* device = cJSON_GetArrayItem(devices, cJSON_GetArraySize(devices) - 1)) {
            cJSON_DetachItemViaPointer(devices, device);
            const std::string alias = "Clock" + std::to_string(n++);
            cJSON_ReplaceItemInObjectCaseSensitive(device, "alias", cJSON_CreateString(alias.c_str()));
            userAliases_.push_back(alias);
            userAliasOf_[device->string] = alias;
            cJSON_AddItemToObject(reversed, device->string, device);
        }
        cJSON_ReplaceItemInObjectCaseSensitive(document.get(), "devices", reversed);
        char* printed = cJSON_Print(document.get());
        const std::string text = printed;
        cJSON_free(printed);
        return text;
    }

    void restoreBefore() const {
        writeFile(kConfigFile, before_);
        std::remove(kPendingCopy.c_str());
    }

    static std::vector<std::string> opener(const std::vector<std::string>& names) {
        std::vector<std::string> arguments{CONFIG_OPEN_PROGRAM};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return arguments;
    }

    // The next process opens every device, old and new, by its alias and
    // leaves the merged configuration in the file and nothing pending.
    void expectEverythingIntact() const {
        EXPECT_EQ(runProgram(opener(allAliases_)), 0);
        EXPECT_EQ(readFile(kConfigFile), after_);
        EXPECT_EQ(readFile(kPendingCopy), "");
    }

    std::string before_;
    std::string after_;
    std::vector<std::string> userAliases_;
    std::map<std::string, std::string> userAliasOf_;
    std::vector<std::string> allAliases_;
};

TEST_F(InterruptedSave, AProcessKilledAtAnyStepOfASaveLeavesEveryDeviceAndAlias) {
    unsigned step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed before change " + std::to_string(step));
        restoreBefore();
        const StepRun run = runKilledBeforeStep(opener(userAliases_), kConfigDirectory, step);
        if (!run.killed) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(readFile(kConfigFile), after_);
            break;
        }
        expectEverythingIntact();
        if (HasFailure()) {
            break;
        }
    }
    // The save made several changes, each of which was interrupted once.
    EXPECT_GT(step, 3u);
}

// As with a full disk, files cannot grow past a limit; the save is not
// made, and the process's opens go on with what they merged.
TEST_F(InterruptedSave, ASaveTheDiskCannotHoldIsNotMadeAndLeavesEveryDeviceAndAlias) {
    const std::vector<std::string> arguments = opener(userAliases_);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, rlim_t{before_.size()}, rlim_t{after_.size() - 1}}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        restoreBefore();
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            std::vector<char*> argv;
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            if (setrlimit(RLIMIT_FSIZE, &fileSize) == 0) {
                execve(argv[0], argv.data(), environ);
            }
            _exit(120);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "every open goes on";
        EXPECT_EQ(readFile(kConfigFile), before_);
        expectEverythingIntact();
    }
}

// A small real tmpfs as the configuration folder, filled up to a few pages.
class FullDisk : public InterruptedSave {
protected:
    static constexpr std::size_t kPage = 4096;

    void SetUp() override {
        ASSERT_EQ(mount("tmpfs", kConfigDirectory, "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755"), 0)
            << std::strerror(errno);
        InterruptedSave::SetUp();
    }

    // Fills the folder's file system, then frees that many pages of it.
    void leaveFree(std::size_t pages) const {
        const int fd = open(kFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(kPage, 'f');
        off_t size = 0;
        for (ssize_t n; (n = write(fd, page.data(), page.size())) > 0;) {
            size += n;
        }
        ASSERT_EQ(errno, ENOSPC);
        const off_t whole = size / static_cast<off_t>(kPage) * static_cast<off_t>(kPage);
        ASSERT_GE(whole, static_cast<off_t>(pages * kPage));
        ASSERT_EQ(ftruncate(fd, whole - static_cast<off_t>(pages * kPage)), 0);
        close(fd);
    }

    const std::string kFiller = std::string(kConfigDirectory) + "/filler";
};

// The copy needs room for both texts. Where the disk does not have it, the
// save is not made, even one that would fit in place: the open goes on with
// what it merged and says why, and once there is room the next open saves.
TEST_F(FullDisk, ASaveWithoutRoomForItsCopyIsNotMadeAndTheOpenGoesOn) {
    const std::string grown = before_;
    const std::string shrunk =
        before_.substr(0, before_.size() - 1) + ",\n\t\"written_by\":\t\"" + std::string(3000, 'h') + "\"\n}";
    for (const std::string* stored : {&grown, &shrunk}) {
        for (std::size_t pages = 0; pages <= 4; ++pages) {
            SCOPED_TRACE(std::to_string(stored->size()) + " bytes stored, " + std::to_string(pages) + " pages free");
            writeFile(kConfigFile, *stored);
            std::remove(kPendingCopy.c_str());
            leaveFree(pages);
            testing::internal::CaptureStderr();
            const int status = runProgram(opener(userAliases_));
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_EQ(status, 0) << errors;
            EXPECT_NE(errors.find(std::string("not saving ") + kConfigFile + ": "), std::string::npos) << errors;
            EXPECT_NE(errors.find(std::strerror(ENOSPC)), std::string::npos) << errors;
            EXPECT_EQ(readFile(kConfigFile), *stored);
            EXPECT_EQ(readFile(kPendingCopy), "");

            std::remove(kFiller.c_str());
            expectEverythingIntact();
            if (HasFailure()) {
                return;
            }
        }
    }
}

// No save is made that the load would refuse: the stored text is just
// under the load's 64 MiB, and the new devices would take it past them.
TEST_F(InterruptedSave, ASaveLargerThanALoadReadsIsNotMade) {
    constexpr std::size_t kLimit = std::size_t{64} * 1024 * 1024;
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(before_.c_str()), cJSON_Delete);
    cJSON* first = cJSON_GetObjectItemCaseSensitive(document.get(), "devices")->child;
    // Kept by every save, as any member of a stored device is.
    cJSON_AddStringToObject(first, "notes", std::string(kLimit - before_.size() - 200, 'n').c_str());
    char* printed = cJSON_Print(document.get());
    const std::string stored = printed;
    cJSON_free(printed);
    ASSERT_LT(stored.size(), kLimit);
    ASSERT_GT(stored.size() + (after_.size() - before_.size()), kLimit);

    writeFile(kConfigFile, stored);
    std::remove(kPendingCopy.c_str());
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open == 0 ? "the first open" : "the next open");
        EXPECT_EQ(runProgram(opener(userAliases_)), 0);
        EXPECT_TRUE(readFile(kConfigFile) == stored);
        EXPECT_EQ(readFile(kPendingCopy), "");
    }
}

}  // namespace
