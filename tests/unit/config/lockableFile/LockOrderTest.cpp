// Who has the file's lock first where readers and a writer wait together,
// judged by the tries each makes rather than by time: a reader that comes
// while a writer waits leaves the lock to it at every try, and readers
// who wait together never take each other's marks for a writer's.
#include "config/LockableFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "common/ThreadWait.h"
#include "support/FileLockImpl.h"
#include "unit/config/TempDir.h"

namespace trysOf {

// The sleeps of the threads that took a slot, each between two tries of a
// lock; the sleep itself still happens.
inline std::atomic<int> sleeps[2];
inline thread_local int slot = -1;

}  // namespace trysOf

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining)
{
    if (trysOf::slot >= 0) {
        ++trysOf::sleeps[trysOf::slot];
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remaining) == 0 ? 0 : errno;
}

namespace {

using qxjsonconfig::LockableFile;

// Many more tries than a reader makes between a chance to see a writer's
// mark and the next one.
constexpr int kTries = 6;

// A stream of the test's on the file, to look at its marks.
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

// How many marks of waiters stand on the file, as /proc/locks lists them.
int waitMarksOn(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    std::ifstream locks("/proc/locks");
    const std::string mark = ":" + std::to_string(info.st_ino) + " " + std::to_string(off_t{1} << 62) + " ";
    int marks = 0;
    for (std::string line; std::getline(locks, line);) {
        marks += line.find("OFDLCK") != std::string::npos && line.find(mark) != std::string::npos ? 1 : 0;
    }
    return marks;
}

// A reader that comes while a writer waits, and the reader before them
// holds on however many tries it makes: it has the lock only after the
// writer, at whichever of its tries the writer's mark stands.
TEST(LockOrderTest, AReaderLeavesTheLockToAWaitingWriterAtEachTry)
{
    const configtest::TempDir dir;
    const std::string path = dir.file("tamsa.config");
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
        trysOf::slot = 0;
        second.lockShared();
        secondsTurn = ++turns;
        second.unlock();
    });
    threadwait::waitUntil([&] { return turns > 0 || trysOf::sleeps[0] >= kTries; }, std::chrono::seconds(60));
    EXPECT_EQ(turns, 0) << "the reader had the lock beside the first, before the writer";
    first.unlock();
    writes.get();
    reads.get();
    EXPECT_EQ(writersTurn, 1);
    EXPECT_EQ(secondsTurn, 2);
}

// Two readers who wait while another process holds the lock beside a
// writer's mark each mark their own wait; once the writer's mark goes,
// each has the lock beside the holder at its next try: a reader's mark is
// no writer's.
TEST(LockOrderTest, ReadersWhoWaitTogetherTakeNoMarkOfTheOthersForAWritersMark)
{
    const configtest::TempDir dir;
    const std::string path = dir.file("tamsa.config");
    { LockableFile create(path.c_str(), true); }
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    Probe writer(path);
    writer.lock().markWaiting(true, true);
    LockableFile readers[2] = {LockableFile(path.c_str(), false), LockableFile(path.c_str(), false)};
    std::atomic<bool> had[2] = {false, false};
    std::future<void> reads[2];
    for (int r = 0; r < 2; ++r) {
        reads[r] = std::async(std::launch::async, [&, r] {
            trysOf::slot = r;
            readers[r].lockShared();
            had[r] = true;
        });
    }
    // The writer's and both readers'.
    ASSERT_TRUE(threadwait::waitUntil([&] { return waitMarksOn(path) == 3; }, std::chrono::seconds(60)));
    EXPECT_FALSE(had[0] || had[1]) << "a reader did not leave the lock to the writer's mark";
    const int before[2] = {trysOf::sleeps[0], trysOf::sleeps[1]};
    writer.lock().markWaiting(false);
    const auto triesSince = [&](int r) { return trysOf::sleeps[r] - before[r]; };
    threadwait::waitUntil(
        [&] {
            return (had[0] || triesSince(0) > kTries) && (had[1] || triesSince(1) > kTries);
        },
        std::chrono::seconds(60));
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(had[r]) << "reader " << r << " still waits after " << triesSince(r) << " tries";
        EXPECT_LE(triesSince(r), 2);
    }
    close(holder);
    for (std::future<void>& read : reads) {
        read.get();
    }
    for (LockableFile& reader : readers) {
        reader.unlock();
    }
}

// A pass that waited to save and must merge once more is one of the
// writers who wait: it takes the shared lock beside a holder at once,
// whatever writers' marks stand, where a reader who comes leaves it to them.
TEST(LockOrderTest, APassMergingAgainTakesTheSharedLockBesideTheWritersWhoWait)
{
    const configtest::TempDir dir;
    const std::string path = dir.file("tamsa.config");
    { LockableFile create(path.c_str(), true); }
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    Probe writer(path);
    writer.lock().markWaiting(true, true);
    LockableFile again(path.c_str(), false);
    LockableFile reader(path.c_str(), false);
    trysOf::slot = 0;
    const int before = trysOf::sleeps[0];
    again.lockSharedAgain();
    EXPECT_EQ(trysOf::sleeps[0], before) << "it waited";
    std::atomic<bool> had{false};
    std::future<void> reads = std::async(std::launch::async, [&] {
        trysOf::slot = 1;
        reader.lockShared();
        had = true;
    });
    threadwait::waitUntil([&] { return had || trysOf::sleeps[1] >= kTries; }, std::chrono::seconds(60));
    EXPECT_FALSE(had) << "the reader did not leave the lock to the writer";
    writer.lock().markWaiting(false);
    reads.get();
    reader.unlock();
    again.unlock();
    trysOf::slot = -1;
    close(holder);
}

}  // namespace
