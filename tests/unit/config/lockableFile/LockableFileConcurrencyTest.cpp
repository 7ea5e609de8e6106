// Users of one configuration file in several threads and processes: each
// read-modify-write of a counter under the lock must see the previous one,
// none waits while another takes the lock again and again, and readers and
// writers that wait together have it in turn, judged by the tries each
// makes rather than by time.
#include "config/LockableFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

namespace tries {

// The sleeps of the threads that took a slot, each between two tries of a
// lock, so that a test judges by tries rather than by time; the sleep
// itself still happens.
inline std::atomic<int> sleeps[2];
inline thread_local int slot = -1;

}  // namespace tries

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
    if (tries::slot >= 0) {
        ++tries::sleeps[tries::slot];
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remaining) == 0 ? 0 : errno;
}

namespace {

namespace fs = std::filesystem;
using qxjsonconfig::LockableFile;

constexpr int kIncrements = 200;
// Many more tries than a reader makes between a chance to see a writer's
// mark and the next one.
constexpr int kTries = 6;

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

// A stream of the test's on the file, to look at its marks and set them.
class Probe {
public:
    explicit Probe(const std::string& path) : stream_(std::fopen(path.c_str(), "rb")), lock_(stream_) {}
    ~Probe() { std::fclose(stream_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    qxfsw::FileLockImpl& lock() { return lock_; }

private:
    FILE* stream_;
    qxfsw::FileLockImpl lock_;
};

// Readers share the lock, but one that comes while a writer waits leaves
// the lock to it at each of its tries, however long the reader before it
// holds on: readers who come one after another never keep a writer out.
TEST(LockableFileConcurrencyTest, AReaderThatComesWhileAWriterWaitsLeavesTheLockToIt) {
    TempDir dir;
    const std::string path = dir.file("counter");
    { LockableFile create(path.c_str(), true); }
    LockableFile first(path.c_str(), false);
    LockableFile writer(path.c_str(), false);
    LockableFile second(path.c_str(), false);
    first.lockShared();
    std::atomic<int> turns{0};
    std::atomic<int> writersTurn{0};
    std::atomic<int> secondsTurn{0};
    std::future<void> writes = std::async(std::launch::async, [&] {
        writer.lock();
        writersTurn = ++turns;
        writer.unlock();
    });
    Probe probe(path);
    ASSERT_TRUE(threadwait::waitUntil([&] { return probe.lock().writerWaits(); }, std::chrono::seconds(60)))
        << "the writer never marked its wait";
    std::future<void> reads = std::async(std::launch::async, [&] {
        tries::slot = 0;
        second.lockShared();
        secondsTurn = ++turns;
        second.unlock();
    });
    threadwait::waitUntil([&] { return turns > 0 || tries::sleeps[0] >= kTries; }, std::chrono::seconds(60));
    EXPECT_EQ(turns, 0) << "the reader had the lock beside the first, before the writer";
    first.unlock();
    writes.get();
    reads.get();
    EXPECT_EQ(writersTurn, 1);
    EXPECT_EQ(secondsTurn, 2);
}

// How many marks of waiters stand on the file, as /proc/locks lists them.
int waitMarksOn(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    std::ifstream locks("/proc/locks");
    const std::string mark = std::string(":") + std::to_string(info.st_ino) + " " + std::to_string(off_t{1} << 62) + " ";
    int marks = 0;
    for (std::string line; std::getline(locks, line);) {
        marks += line.find("OFDLCK") != std::string::npos && line.find(mark) != std::string::npos ? 1 : 0;
    }
    return marks;
}

// Another process that holds the file's shared lock, and a writer's mark
// beside it, as a writer of this library's that waits for that holder sets.
class HeldBesideAWritersMark : public testing::Test {
protected:
    HeldBesideAWritersMark() {
        { LockableFile create(path.c_str(), true); }
        flock(holder, LOCK_SH);
        writer.lock().markWaiting(true, true);
    }
    ~HeldBesideAWritersMark() override { close(holder); }

    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    const int holder = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    Probe writer{path};
};

// Two readers who wait while another holds the lock beside a writer's
// mark each mark their own wait; once the writer's mark goes, each has the
// lock beside the holder at its next try: a reader's mark is no writer's.
TEST_F(HeldBesideAWritersMark, ReadersWhoWaitTogetherTakeNoMarkOfTheOthersForAWritersMark) {
    LockableFile readers[2] = {LockableFile(path.c_str(), false), LockableFile(path.c_str(), false)};
    std::atomic<bool> had[2] = {false, false};
    // Each lets go in its own thread, which holds the object's mutex.
    std::atomic<bool> letGo{false};
    std::future<void> reads[2];
    for (int r = 0; r < 2; ++r) {
        reads[r] = std::async(std::launch::async, [&, r] {
            tries::slot = r;
            readers[r].lockShared();
            had[r] = true;
            threadwait::waitUntil([&] { return letGo.load(); }, std::chrono::seconds(60));
            readers[r].unlock();
        });
    }
    // The writer's and both readers'.
    ASSERT_TRUE(threadwait::waitUntil([&] { return waitMarksOn(path) == 3; }, std::chrono::seconds(60)));
    EXPECT_FALSE(had[0] || had[1]) << "a reader did not leave the lock to the writer's mark";
    const int before[2] = {tries::sleeps[0], tries::sleeps[1]};
    writer.lock().markWaiting(false);
    const auto triesSince = [&](int r) { return tries::sleeps[r] - before[r]; };
    threadwait::waitUntil(
        [&] { return (had[0] || triesSince(0) > kTries) && (had[1] || triesSince(1) > kTries); },
        std::chrono::seconds(60));
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(had[r]) << "reader " << r << " still waits after " << triesSince(r) << " tries";
        EXPECT_LE(triesSince(r), 2);
    }
    letGo = true;
    for (std::future<void>& read : reads) {
        read.get();
    }
}

// A pass that waited to save and must merge once more is one of the
// writers who wait: it takes the shared lock beside a holder at once,
// whatever writers' marks stand, where a reader who comes leaves it to them.
TEST_F(HeldBesideAWritersMark, APassMergingAgainTakesTheSharedLockBesideTheWritersWhoWait) {
    LockableFile again(path.c_str(), false);
    LockableFile reader(path.c_str(), false);
    tries::slot = 0;
    const int before = tries::sleeps[0];
    again.lockSharedAgain();
    EXPECT_EQ(tries::sleeps[0], before) << "it waited";
    std::atomic<bool> had{false};
    std::future<void> reads = std::async(std::launch::async, [&] {
        tries::slot = 1;
        reader.lockShared();
        had = true;
        reader.unlock();
    });
    threadwait::waitUntil([&] { return had || tries::sleeps[1] >= kTries; }, std::chrono::seconds(60));
    EXPECT_FALSE(had) << "the reader did not leave the lock to the writer";
    writer.lock().markWaiting(false);
    reads.get();
    again.unlock();
    tries::slot = -1;
}

}  // namespace
