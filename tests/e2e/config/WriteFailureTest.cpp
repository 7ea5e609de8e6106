// Saves whose disk fails, through the built library: each write-like call
// that a save makes on the configuration file, on its pending copy or on
// their folder fails in turn, as a full disk, an exhausted quota or a
// failing device fails it, for saves that grow the file and saves that
// shrink it, small and large. Whatever call fails, the open goes on and the
// file holds exactly the text of before or after the save, with no copy
// left for a later load to put back; only a device that fails for good in
// the file's own write, or keeps failing one of the file's calls (its sync
// alone, say), leaves the file holding neither text for sure, and then the
// copy holds the save for the next load. The next process opens every
// device by its alias.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigE2e.h"

namespace {

using namespace confige2e;

const std::string kPendingCopy = std::string(kConfigFile) + ".new";
const std::string kCallLog = "/var/lib/write-calls.log";
constexpr std::size_t kBlock = 4096;

struct Save {
    const char* what;
    int stored;            // devices in the file before the save
    int added;             // devices the save merges in
    std::size_t dropped;   // bytes of a member the save does not write back
    bool large;            // its texts span several blocks
};

void PrintTo(const Save& save, std::ostream* out) { *out << save.what; }

const Save kSaves[] = {
    {"GrowingSmall", 1, 1, 0, false},
    {"GrowingLarge", 59, 1, 0, true},
    {"ShrinkingSmall", 1, 0, 600, false},
    {"ShrinkingLarge", 59, 0, 3 * kBlock, true},
};

// Simulated devices number first to end - 1 in the configuration folder.
void addFakeDevices(int first, int end) {
    for (int i = first; i < end; ++i) {
        writeFile(std::string(kConfigDirectory) + "/dev" + std::to_string(100 + i) + ".fake",
                  fakeDevice("F" + std::to_string(1000 + i), static_cast<unsigned>(10 + i)));
    }
}

struct Call {
    std::string file;  // "file", "copy" or "folder"
    std::string name;
};

class WriteFailure : public testing::TestWithParam<Save> {
protected:
    void SetUp() override {
        const Save& save = GetParam();
        addFakeDevices(0, save.stored);
        ASSERT_EQ(runProgram({CONFIG_OPEN_PROGRAM, "Sync1"}), 0);
        before_ = readFile(kConfigFile);
        if (save.dropped > 0) {
            before_ = before_.substr(0, before_.size() - 1) + ",\n\t\"written_by\":\t\"" +
                      std::string(save.dropped, 'h') + "\"\n}";
        }
        addFakeDevices(save.stored, save.stored + save.added);

        // What a save that no call fails writes, and the calls it makes.
        restoreBefore();
        std::remove(kCallLog.c_str());
        ASSERT_EQ(runProgram(opener(), faults("")), 0);
        after_ = readFile(kConfigFile);
        ASSERT_NE(after_, before_);
        ASSERT_EQ(after_.size() > before_.size(), save.added > 0);
        ASSERT_EQ(std::min(before_.size(), after_.size()) > 2 * kBlock, save.large);
        for (const StoredDevice& d : storedDevices()) {
            aliases_.push_back(d.alias);
        }
        ASSERT_EQ(aliases_.size(), static_cast<std::size_t>(save.stored + save.added));
        std::istringstream log(readFile(kCallLog));
        for (Call call; log >> call.file >> call.name;) {
            calls_.push_back(call);
        }
    }

    void restoreBefore() const {
        writeFile(kConfigFile, before_);
        std::remove(kPendingCopy.c_str());
    }

    std::vector<std::string> opener() const {
        std::vector<std::string> arguments{CONFIG_OPEN_PROGRAM};
        arguments.insert(arguments.end(), aliases_.begin(), aliases_.end());
        if (aliases_.empty()) {
            arguments.push_back("Sync1");
        }
        return arguments;
    }

    // The environment that fails the call-th call with the error; none
    // without an error.
    static std::vector<std::string> faults(const std::string& error, std::size_t call = 0) {
        const char* preload = getenv("LD_PRELOAD");
        std::vector<std::string> variables{
            std::string("LD_PRELOAD=") + (preload != nullptr ? std::string(preload) + ":" : "") + WRITE_FAULTS_LIBRARY,
            std::string("WRITE_FAULTS_FILE=") + kConfigFile, "WRITE_FAULTS_LOG=" + kCallLog};
        if (!error.empty()) {
            variables.push_back("WRITE_FAULTS_CALL=" + std::to_string(call));
            variables.push_back("WRITE_FAULTS_ERROR=" + error);
        }
        return variables;
    }

    std::size_t callsOn(const std::string& file) const {
        std::size_t n = 0;
        for (const Call& c : calls_) {
            n += c.file == file ? 1 : 0;
        }
        return n;
    }

    std::string before_;
    std::string after_;
    std::vector<std::string> aliases_;
    std::vector<Call> calls_;
};

// The calls of the log, "file pwrite" and so on, in their order.
std::vector<std::string> loggedOrder() {
    std::vector<std::string> order;
    std::istringstream log(readFile(kCallLog));
    for (Call call; log >> call.file >> call.name;) {
        order.push_back(call.file + " " + call.name);
    }
    return order;
}

// A new copy is made under a name of its own and is durable before it gets
// the copy's name; the copy, and that name, are durable before the file is
// first touched. Once the file's new text is durable, the copy is
// emptied, or its header zeroed where it cannot be emptied, and that too
// is durable before the save ends: a power cut after it brings back no
// save that ended.
TEST_P(WriteFailure, TheCopyIsDurableBeforeTheFileIsWrittenAndItsEmptyingBeforeTheSaveEnds) {
    std::vector<std::string> order = loggedOrder();
    const auto first = [&](const std::string& call) {
        return std::find(order.begin(), order.end(), call) - order.begin();
    };
    const auto firstOfFile = std::find_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.file == "file"; }) -
                             calls_.begin();
    const auto lastWriteOfCopy = std::find_if(order.rbegin(), order.rend(), [](const std::string& c) {
                                     return c == "copy pwrite" || c == "copy write";
                                 }).base() - order.begin() - 1;
    ASSERT_LT(firstOfFile, static_cast<std::ptrdiff_t>(calls_.size())) << testing::PrintToString(order);
    const auto syncedAfterItsWrites =
        std::find(order.begin() + std::max<std::ptrdiff_t>(lastWriteOfCopy, 0), order.end(), "copy fsync") -
        order.begin();
    EXPECT_LT(first("copy create"), first("copy fsync")) << testing::PrintToString(order);
    EXPECT_LT(first("copy fsync"), first("copy rename")) << testing::PrintToString(order);
    EXPECT_LT(first("copy rename"), first("folder fsync")) << testing::PrintToString(order);
    EXPECT_LT(first("folder fsync"), firstOfFile) << testing::PrintToString(order);
    EXPECT_LT(syncedAfterItsWrites, firstOfFile) << testing::PrintToString(order);

    const std::ptrdiff_t emptying = std::find(order.rbegin(), order.rend(), "copy ftruncate").base() - order.begin() - 1;
    ASSERT_GE(emptying, 0) << testing::PrintToString(order);
    const struct {
        const char* what;
        std::string error;  // of the copy's last truncate
        std::vector<std::string> afterTheFilesSync;
    } cases[] = {
        {"emptied", "", {"copy ftruncate", "copy fsync", "copy close"}},
        {"its header zeroed", "EIO", {"copy ftruncate", "copy pwrite", "copy fsync", "copy close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.error.empty()) {
            restoreBefore();
            std::remove(kCallLog.c_str());
            ASSERT_EQ(runProgram(opener(), faults(c.error, static_cast<std::size_t>(emptying) + 1)), 0);
            EXPECT_EQ(readFile(kConfigFile), after_);
            EXPECT_FALSE(holdsASave(readFile(kPendingCopy)));
            order = loggedOrder();
        }
        const auto fileSynced = std::find(order.rbegin(), order.rend(), "file fsync").base();
        EXPECT_EQ(std::vector<std::string>(fileSynced, order.end()), c.afterTheFilesSync)
            << testing::PrintToString(order);
    }
}

TEST_P(WriteFailure, NoFailedCallOfASaveLosesTheConfiguration) {
    // A save that wrote either file through calls this test does not see
    // would make the table below empty.
    ASSERT_GT(callsOn("file"), 0u);
    ASSERT_GT(callsOn("copy"), 0u);
    const std::size_t firstOfFile =
        std::find_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.file == "file"; }) - calls_.begin();
    for (const char* error : {"ENOSPC", "EDQUOT", "EIO", "EPERM", "SHORT", "SHORT_THEN_EIO", "EIO_SAME"}) {
        const bool shortWrite = std::string(error).compare(0, 5, "SHORT") == 0;
        // Where the file's own call fails for good, its old text cannot
        // be put back either.
        const bool forGood = std::string(error) == "SHORT_THEN_EIO" || std::string(error) == "EIO_SAME";
        for (std::size_t call = 1; call <= calls_.size(); ++call) {
            const Call& failed = calls_[call - 1];
            const bool write = failed.name == "write" || failed.name == "pwrite" || failed.name == "writev";
            if (shortWrite && !write) {
                continue;
            }
            SCOPED_TRACE(std::string(error) + " at call " + std::to_string(call) + ", " + failed.name + " of the " +
                         failed.file);
            restoreBefore();
            // One open: a second one in the same process would load again.
            const int status = runProgram({CONFIG_OPEN_PROGRAM, aliases_.front()}, faults(error, call));
            const std::string left = readFile(kConfigFile);
            const std::string copy = readFile(kPendingCopy);
            if (forGood && failed.file == "file") {
                // The old text could not be put back either.
                EXPECT_EQ(status, 1) << "the open fails with the file it could not put back";
                EXPECT_TRUE(holdsASave(copy)) << "the copy is the one whole text";
            } else {
                EXPECT_EQ(status, 0) << "the open goes on with what it merged";
                if (call <= firstOfFile) {
                    EXPECT_EQ(left, before_) << "the file was written without a whole copy";
                } else {
                    EXPECT_TRUE(left == before_ || left == after_) << left;
                }
                EXPECT_FALSE(holdsASave(copy)) << "a copy that a later load would put back";
            }

            EXPECT_EQ(runProgram(opener()), 0) << "every device opens by its alias";
            EXPECT_EQ(readFile(kConfigFile), after_);
            EXPECT_EQ(readFile(kPendingCopy), "");
            if (HasFailure()) {
                return;
            }
        }
    }
}

// A load whose file cannot take back the text of a save cut short goes on
// with that text for itself alone and saves nothing, though a new device
// appeared: the torn file and the whole copy stay, and the next load puts
// the text back and saves the new device with it.
TEST_P(WriteFailure, ALoadThatCannotPutTheCopyBackSavesNothing) {
    // Cut short one byte past where the two texts first differ.
    const std::size_t k = std::mismatch(before_.begin(), before_.end(), after_.begin(), after_.end()).first -
                          before_.begin() + 1;
    const std::string torn = after_.substr(0, k) + (k < before_.size() ? before_.substr(k) : "");
    ASSERT_NE(torn, before_);
    ASSERT_NE(torn, after_);
    const std::string copy = "tamsa.config pending write 1 " + std::to_string(before_.size()) + " " +
                             std::to_string(after_.size()) + "\n" + before_ + after_;
    ASSERT_TRUE(holdsASave(copy));
    restoreBefore();
    writeFile(kConfigFile, torn);
    writeFile(kPendingCopy, copy);
    ASSERT_EQ(chmod(kPendingCopy.c_str(), permissions(kConfigFile)), 0);
    const int added = GetParam().stored + GetParam().added;
    addFakeDevices(added, added + 1);

    // The first write-like call is the close of the copy that the read
    // under the shared lock found holding a save; the second is the load's
    // own, of the file, under the exclusive lock.
    EXPECT_EQ(runProgram({CONFIG_OPEN_PROGRAM, aliases_.front()}, faults("EIO", 2)), 0);
    EXPECT_EQ(readFile(kConfigFile), torn);
    EXPECT_EQ(readFile(kPendingCopy), copy);

    EXPECT_EQ(runProgram(opener()), 0) << "every device opens by its alias";
    const std::string expected = "/var/lib/expected.config";
    writeFile(expected, after_);
    std::map<std::string, std::string> saved = aliases();
    EXPECT_EQ(saved.size(), aliases_.size() + 1);
    for (const auto& [token, alias] : aliases(expected)) {
        EXPECT_EQ(saved[token], alias) << token;
    }
    EXPECT_EQ(readFile(kPendingCopy), "");
}

INSTANTIATE_TEST_SUITE_P(Saves, WriteFailure, testing::ValuesIn(kSaves),
                         [](const testing::TestParamInfo<Save>& info) { return std::string(info.param.what); });

}  // namespace
