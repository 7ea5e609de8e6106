// Users of one configuration file in several threads and processes: each
// read-modify-write of a counter under the lock must see the previous one.
#include "config/LockableFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "unit/config/TempDir.h"

namespace {

namespace fs = std::filesystem;
using qxjsonconfig::LockableFile;

constexpr int kIncrements = 200;

using configtest::TempDir;

// One increment, with a nested lock inside the outer one as the
// configuration store takes them.
void increment(LockableFile& file) {
    file.lock();
    std::string content;
    file.read(content);
    file.lock();
    const std::string next = std::to_string(content.empty() ? 1 : std::stoi(content) + 1);
    file.unlock();
    file.write(next.data(), next.data() + next.size());
    file.unlock();
}

int counterOf(const std::string& path) {
    LockableFile file(path.c_str(), false);
    std::string content;
    file.read(content);
    return content.empty() ? 0 : std::stoi(content);
}

TEST(LockableFileConcurrencyTest, ThreadsSharingOneObjectAreSerialised) {
    TempDir dir;
    const std::string path = dir.file("counter");
    LockableFile file(path.c_str(), true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                increment(file);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counterOf(path), 4 * kIncrements);
}

TEST(LockableFileConcurrencyTest, ObjectsOfTheirOwnInThreadsAndProcessesAreSerialised) {
    TempDir dir;
    const std::string path = dir.file("counter");
    { LockableFile create(path.c_str(), true); }

    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            LockableFile file(path.c_str(), false);
            for (int i = 0; i < kIncrements; ++i) {
                increment(file);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            LockableFile file(path.c_str(), false);
            for (int i = 0; i < kIncrements; ++i) {
                increment(file);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(counterOf(path), 4 * kIncrements);
}

}  // namespace
