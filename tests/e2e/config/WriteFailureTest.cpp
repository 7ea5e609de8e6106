// Saves whose disk fails, through the built library: each write-like call
// that a save makes on the configuration file or on its pending copy fails
// in turn, as a full disk, an exhausted quota or a failing device fails it,
// for saves that grow the file and saves that shrink it, small and large.
// Whatever call fails, the save fails, the file holds exactly the text of
// before or after the save, no copy is left for a later load to put back,
// and the next process opens every device by its alias.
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
    std::string file;  // "file" or "copy"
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

TEST_P(WriteFailure, NoFailedCallOfASaveLosesTheConfiguration) {
    // A save that wrote either file through calls this test does not see
    // would make the table below empty.
    ASSERT_GT(callsOn("file"), 0u);
    ASSERT_GT(callsOn("copy"), 0u);
    for (const char* error : {"ENOSPC", "EDQUOT", "EIO", "SHORT"}) {
        for (std::size_t call = 1; call <= calls_.size(); ++call) {
            const Call& failed = calls_[call - 1];
            const bool write = failed.name == "write" || failed.name == "pwrite" || failed.name == "writev";
            if (std::string(error) == "SHORT" && !write) {
                continue;
            }
            SCOPED_TRACE(std::string(error) + " at call " + std::to_string(call) + ", " + failed.name + " of the " +
                         failed.file);
            restoreBefore();
            // One open: a second one in the same process would load again.
            EXPECT_EQ(runProgram({CONFIG_OPEN_PROGRAM, aliases_.front()}, faults(error, call)), 1)
                << "the open fails with the failed save";
            const std::string left = readFile(kConfigFile);
            EXPECT_TRUE(left == before_ || left == after_) << left;
            EXPECT_EQ(readFile(kPendingCopy), "") << "a copy that a later load would put back";

            EXPECT_EQ(runProgram(opener()), 0) << "every device opens by its alias";
            EXPECT_EQ(readFile(kConfigFile), after_);
            EXPECT_FALSE(exists(kPendingCopy));
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, WriteFailure, testing::ValuesIn(kSaves),
                         [](const testing::TestParamInfo<Save>& info) { return std::string(info.param.what); });

}  // namespace
