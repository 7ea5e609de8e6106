// Users of one configuration file in several threads and processes: each
// read-modify-write of a counter under the lock must see the previous one,
// and none waits while another takes the lock again and again.
#include "config/LockableFile.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ThreadWait.h"
#include "support/FileLockImpl.h"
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

// Whether the process sleeps on the monotonic clock, as a wait for the
// file's lock does between its tries; looked at for up to a minute.
bool waitsBetweenTries(pid_t process) {
    const std::string sleeping = std::to_string(SYS_clock_nanosleep) + " 0x" + std::to_string(CLOCK_MONOTONIC) + " ";
    return threadwait::waitUntil(
        [&] {
            std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
            std::string text;
            std::getline(file, text);
            return text.rfind(sleeping, 0) == 0;
        },
        std::chrono::seconds(60));
}

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// One object lets the lock go and takes it again at once, round after
// round, as a process that passes again and again does; another process
// that waits for the lock meanwhile has it within a few rounds of its
// first moment of waiting, rather than when the rounds end.
TEST(LockableFileConcurrencyTest, ALockTakenAgainAndAgainIsLeftToAProcessThatWaits) {
    // Many times the rounds in which the waiter comes to mark its wait, and
    // few enough that it would have the lock between two of them only by
    // chance.
    constexpr int kRounds = 150;
    TempDir dir;
    const std::string path = dir.file("counter");
    { LockableFile create(path.c_str(), true); }
    int go[2];
    int had[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(had), 0);
    const pid_t waiter = fork();
    if (waiter == 0) {
        close(go[1]);
        char any;
        if (read(go[0], &any, 1) != 1) {
            _exit(1);
        }
        LockableFile file(path.c_str(), false);
        file.lock();
        const char mark = 'H';
        const bool told = write(had[1], &mark, 1) == 1;
        file.unlock();
        _exit(told ? 0 : 1);
    }
    close(go[0]);
    close(had[1]);
    LockableFile file(path.c_str(), false);
    file.lock();
    const char mark = 'G';
    ASSERT_EQ(write(go[1], &mark, 1), 1);
    ASSERT_TRUE(waitsBetweenTries(waiter));
    int rounds = 0;
    bool leftToIt = false;
    for (; rounds < kRounds && !leftToIt; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        file.unlock();
        file.lock();
        leftToIt = readable(had[0]);
    }
    file.unlock();
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(leftToIt) << "not had in " << rounds << " rounds";
    close(go[1]);
    close(had[0]);
}

// Readers share the lock, but one that comes while a writer waits leaves
// the lock to it, however long the reader before it holds on: readers who
// come one after another never keep a writer out.
TEST(LockableFileConcurrencyTest, AReaderThatComesWhileAWriterWaitsLeavesTheLockToIt) {
    TempDir dir;
    const std::string path = dir.file("counter");
    { LockableFile create(path.c_str(), true); }
    LockableFile first(path.c_str(), false);
    LockableFile writer(path.c_str(), false);
    LockableFile second(path.c_str(), false);
    first.lockShared();
    std::atomic<int> turns{0};
    int writersTurn = 0;
    int secondsTurn = 0;
    std::future<void> writes = std::async(std::launch::async, [&] {
        writer.lock();
        writersTurn = ++turns;
        writer.unlock();
    });
    FILE* probeStream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(probeStream, nullptr);
    const qxfsw::FileLockImpl probe(probeStream);
    const bool marked = threadwait::waitUntil([&] { return probe.writerWaits(); }, std::chrono::seconds(60));
    std::fclose(probeStream);
    ASSERT_TRUE(marked) << "the writer never marked its wait";
    std::atomic<pid_t> reader{0};
    std::future<void> reads = std::async(std::launch::async, [&] {
        reader = gettid();
        second.lockShared();
        secondsTurn = ++turns;
        second.unlock();
    });
    // Until the reader waits, or has the lock beside the first.
    threadwait::waitUntil(
        [&] {
            return turns > 0 || (reader != 0 && threadwait::waitsForAFileLock(reader, [&] { return turns > 0; }));
        },
        std::chrono::seconds(60));
    first.unlock();
    writes.get();
    reads.get();
    EXPECT_EQ(writersTurn, 1);
    EXPECT_EQ(secondsTurn, 2);
}

}  // namespace
