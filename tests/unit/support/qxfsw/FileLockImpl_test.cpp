/*
 * Tests an advisory file lock that belongs to the open file description, so two streams on one
 * path compete even within one process. Blocking is tested with a forked child that reports
 * through a pipe, while the parent reads in /proc/locks whether the child really waits; the tests
 * follow the kernel's state and not a guessed delay. Trying, sharing and marking are tested with
 * two descriptions in one process. The failure tests use a dead or missing stream and read the
 * errno detail from the record or the exception. The lock object does not close its stream: the
 * tests do.
 */
#include "support/FileLockImpl.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Exception.h"
#include "unit/support/StatusJson.h"

namespace {

using statusjson::memberNames;
using statusjson::OwnedStatus;
using statusjson::stringMember;
using Names = std::vector<std::string>;

// Creates an empty file of its own for a test and removes the name at the end. Streams still open
// at that point stay usable, since unlink removes only the name.
class TempFile {
public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkstemp then replaces the six X in place, which is why
        // it gets the string's own writable data.
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qxfsw-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd >= 0) {
            // Only the path is needed: every user opens the file again to get a description of its
            // own.
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const char* path() const { return path_.c_str(); }
    // Every open is a new open file description, which flock tells apart.
    FILE* open() const { return std::fopen(path_.c_str(), "r+"); }
    ino_t inode() const {
        struct stat info {};
        stat(path_.c_str(), &info);
        return info.st_ino;
    }

private:
    std::string path_;
};

// Whether the kernel lists a request blocked on a flock of this file.
bool hasWaiter(ino_t inode) {
    // A blocked request is listed with "->", and the file as device numbers and inode, parted by
    // colons. The colon before and the blank after the number keep inode 12 from matching 512 or
    // 123.
    std::ifstream locks("/proc/locks");
    const std::string file = std::string(":").append(std::to_string(inode)).append(" ");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(file) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits for a state of the kernel, not for a time: the bound only keeps a
// broken build from hanging.
bool eventually(const std::function<bool()>& condition) {
    // 20000 rounds with a sleep of 1 ms each give up after some 20 seconds at the earliest.
    for (int i = 0; i < 20000; ++i) {
        if (condition()) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Asks through a description of its own, with an exclusive request that a shared holder refuses as
// well. If the probe gets the lock, closing the stream gives it back at once, so the question
// leaves nothing locked.
bool lockedElsewhere(const TempFile& file) {
    FILE* probe = file.open();
    // The errno is checked too, so that a failure of another kind does not pass for a held lock.
    const bool busy = flock(fileno(probe), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    std::fclose(probe);
    return busy;
}

bool readable(int fd) {
    // With a timeout of 0 this only looks. It is also true once all writers have closed the pipe,
    // so a child that died early counts as an ended wait.
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// A child process that locks the file through its own open file
// description and reports 'L' (locked) or 'E' (error) on the pipe.
pid_t forkLocker(const TempFile& file, int reportFd, const std::function<void()>& setUp) {
    // The set-up runs in the child before it locks. The child opens the file itself, because a
    // descriptor inherited through fork shares the parent's description, and with it the parent's
    // lock.
    const pid_t child = fork();
    if (child == 0) {
        setUp();
        qxfsw::FileLockImpl childLock(file.open());
        qxerr_Status status = QXERR_STATUS_INIT;
        childLock.lock(&status);
        const char result = status.code == 0 ? 'L' : 'E';
        (void)!write(reportFd, &result, 1);
        // Leaves without running the exit handlers or flushing the stdio buffers that the child
        // copied from the test program. The child's lock goes as its descriptors close.
        _exit(0);
    }
    return child;
}

TEST(FileLockImplTest, ASecondProcessWaitsUntilTheFirstUnlocks) {
    TempFile file;
    FILE* stream = file.open();
    ASSERT_NE(stream, nullptr);
    qxfsw::FileLockImpl lock(stream);
    lock.lockOrThrow();

    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = forkLocker(file, done[1], [] {});
    ASSERT_GE(child, 0);
    // With the parent's copy of the write end closed, the read below ends if the child dies
    // without a report, instead of hanging.
    close(done[1]);

    // Without this the next check could pass just because the child had not yet reached the lock.
    ASSERT_TRUE(eventually([&] { return hasWaiter(file.inode()); }));
    EXPECT_FALSE(readable(done[0])) << "the second process got the lock while the first held it";

    // The child inherited a descriptor of the parent's description, so closing the stream here
    // would not release the lock while the child lives; an explicit unlock does.
    EXPECT_EQ(lock.unlock(), 0);
    char result = 0;
    EXPECT_EQ(read(done[0], &result, 1), 1);
    EXPECT_EQ(result, 'L');
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    close(done[0]);
    std::fclose(stream);
}

TEST(FileLockImplTest, ClosingTheStreamReleasesALockThatOutlivesTheLockObject) {
    TempFile file;
    FILE* stream = file.open();
    ASSERT_NE(stream, nullptr);
    {
        // The inner scope destroys the lock object while the stream stays open, which separates
        // the life of the object from that of the lock.
        qxfsw::FileLockImpl lock(stream);
        lock.lockOrThrow();
    }
    EXPECT_TRUE(lockedElsewhere(file)) << "destroying the lock object must not unlock";
    std::fclose(stream);
    EXPECT_FALSE(lockedElsewhere(file));
}

TEST(FileLockImplTest, UnlockReleasesForOtherDescriptions) {
    TempFile file;
    FILE* stream = file.open();
    qxfsw::FileLockImpl lock(stream);
    OwnedStatus status;
    lock.lock(status.get());
    EXPECT_EQ(status.status.code, 0);
    // The probe has another description, so it sees the lock as foreign although it runs in the
    // same process.
    EXPECT_TRUE(lockedElsewhere(file));
    EXPECT_EQ(lock.unlock(), 0);
    EXPECT_FALSE(lockedElsewhere(file));
    std::fclose(stream);
}

// Two descriptions of one file, each with its lock.
class TwoDescriptions : public testing::Test {
protected:
    // Runs before the members are destroyed, so the streams are closed before the file's name is
    // removed.
    ~TwoDescriptions() override {
        for (FILE* stream : {firstStream, secondStream}) {
            if (stream != nullptr) {
                std::fclose(stream);
            }
        }
    }
    // Clears the pointer so that the destructor does not close the stream twice.
    void closeFirst() {
        std::fclose(firstStream);
        firstStream = nullptr;
    }

    // The order matters: members are initialized from top to bottom, the streams need the file and
    // the locks need the streams.
    TempFile file;
    FILE* firstStream = file.open();
    FILE* secondStream = file.open();
    qxfsw::FileLockImpl first{firstStream};
    qxfsw::FileLockImpl second{secondStream};
};

// A try takes a free lock, and leaves one held elsewhere without waiting
// and without an error.
TEST_F(TwoDescriptions, ATryTakesAFreeLockAndLeavesAHeldOneAtOnce) {
    first.lockOrThrow();
    OwnedStatus status;
    // A busy lock is told by the return value alone; the record stays at 0, so the same record
    // serves for the next try.
    EXPECT_FALSE(second.tryLock(status.get()));
    EXPECT_EQ(status.status.code, 0);
    first.unlock();
    EXPECT_TRUE(second.tryLock(status.get()));
    EXPECT_EQ(status.status.code, 0);
    EXPECT_TRUE(lockedElsewhere(file));
}

// A waiter's mark is seen by every other description of the file, never
// by its own, goes with the unmark or the close, and is no lock of the
// file: others take the lock while it stands.
TEST_F(TwoDescriptions, AWaitersMarkIsSeenByOthersAndLocksNothing) {
    EXPECT_FALSE(second.othersWait());
    first.markWaiting(true);
    EXPECT_TRUE(second.othersWait());
    EXPECT_FALSE(first.othersWait());
    OwnedStatus status;
    EXPECT_TRUE(second.tryLock(status.get()));
    EXPECT_EQ(status.status.code, 0);
    second.unlock();
    first.markWaiting(false);
    EXPECT_FALSE(second.othersWait());
    // Set again so that the close, and not an unmark, has to take it away.
    first.markWaiting(true);
    closeFirst();
    EXPECT_FALSE(second.othersWait());
}

// A writer's mark tells its process, a holder's mark is seen while it
// holds, and a look whether anyone holds the lock leaves it as it was:
// held by the other, or free.
TEST_F(TwoDescriptions, MarksTellTheWritersProcessAndAHolderThatMarksItself) {
    EXPECT_EQ(second.writerMarkedBy(), 0);
    first.markWaiting(true);
    // A plain waiting mark names no writer, so the answer is still 0; the second argument below
    // adds the writer's mark.
    EXPECT_EQ(second.writerMarkedBy(), 0);
    first.markWaiting(true, true);
    EXPECT_TRUE(second.writerWaits());
    // Both descriptions belong to this process, so the mark must lead to its own id.
    EXPECT_EQ(second.writerMarkedBy(), getpid());
    EXPECT_EQ(first.writerMarkedBy(), 0);
    // One call takes back both the waiting mark and the writer's.
    first.markWaiting(false);
    EXPECT_FALSE(second.writerWaits());
    EXPECT_EQ(second.writerMarkedBy(), 0);

    EXPECT_FALSE(second.heldByAnyone());
    // Shows that the look before it left no lock behind on the free file.
    EXPECT_FALSE(lockedElsewhere(file));
    OwnedStatus status;
    // A shared lock, so the looks below must notice a holder that is not exclusive.
    ASSERT_TRUE(first.tryLockShared(status.get()));
    first.markHolding(true);
    EXPECT_TRUE(second.markedHolderHolds());
    EXPECT_FALSE(first.markedHolderHolds());
    EXPECT_TRUE(second.heldByAnyone());
    // Asked twice, because the first look could itself have released or changed the holder's lock.
    EXPECT_TRUE(second.heldByAnyone());
    first.markHolding(false);
    EXPECT_FALSE(second.markedHolderHolds());
    first.unlock();
    EXPECT_FALSE(second.heldByAnyone());
    EXPECT_FALSE(lockedElsewhere(file));
}

// Global because a signal handler is given nothing but the signal number. It is set in the child's
// memory after the fork, so the parent's copy stays -1.
int signalPipe = -1;

// Uses write because it may be called from a signal handler, which stdio functions may not.
void noteSignal(int) {
    const char mark = 'S';
    (void)!write(signalPipe, &mark, 1);
}

TEST(FileLockImplTest, ASignalDoesNotEndTheWait) {
    TempFile file;
    FILE* stream = file.open();
    qxfsw::FileLockImpl lock(stream);
    lock.lockOrThrow();

    int signalled[2];
    int done[2];
    ASSERT_EQ(pipe(signalled), 0);
    ASSERT_EQ(pipe(done), 0);
    // The handler is in place before the child asks for the lock; the default action of SIGUSR1
    // would end the process.
    const pid_t child = forkLocker(file, done[1], [&] {
        signalPipe = signalled[1];
        struct sigaction action {};
        action.sa_handler = noteSignal;
        action.sa_flags = 0;  // no SA_RESTART: the waiting flock fails with EINTR
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    });
    ASSERT_GE(child, 0);
    close(signalled[1]);
    close(done[1]);

    ASSERT_TRUE(eventually([&] { return hasWaiter(file.inode()); }));
    ASSERT_EQ(kill(child, SIGUSR1), 0);
    char mark = 0;
    // The byte shows that the handler ran and so the blocked flock was interrupted. A waiter found
    // after this read comes from a repeated call; without the read, the entry of the first call
    // could satisfy the check.
    ASSERT_EQ(read(signalled[0], &mark, 1), 1) << "the handler ran";
    ASSERT_TRUE(eventually([&] { return hasWaiter(file.inode()); })) << "the interrupted call was repeated";
    EXPECT_FALSE(readable(done[0])) << "the signal ended the wait";

    lock.unlock();
    char result = 0;
    EXPECT_EQ(read(done[0], &result, 1), 1);
    EXPECT_EQ(result, 'L');
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    close(signalled[0]);
    close(done[0]);
    std::fclose(stream);
}

// A stream whose descriptor was closed behind its back, and no stream.
struct BadStream {
    const char* name;
    std::function<FILE*(const TempFile&)> make;
};

TEST(FileLockImplTest, AnUnlockableDescriptorGivesOsFaultWithTheErrno) {
    const BadStream cases[] = {
        {"closed descriptor",
         [](const TempFile& file) {
             FILE* stream = file.open();
             // The stream still remembers the descriptor's number, so the lock passes the kernel a
             // number that is no longer open.
             close(fileno(stream));
             return stream;
         }},
        {"no stream", [](const TempFile&) { return static_cast<FILE*>(nullptr); }},
    };
    for (const BadStream& bad : cases) {
        SCOPED_TRACE(bad.name);
        TempFile file;
        FILE* stream = bad.make(file);
        qxfsw::FileLockImpl lock(stream);
        OwnedStatus status;
        lock.lock(status.get());
        EXPECT_EQ(status.status.code, -52008);

        auto detail = statusjson::parse(status.status.json);
        ASSERT_TRUE(detail) << status.text();
        // The detail has no debug object here: the internal error follows the location members
        // directly.
        EXPECT_EQ(memberNames(detail.get()), (Names{"error_constant", "file", "line", "component", "internal_error"}));
        EXPECT_EQ(stringMember(detail.get(), "error_constant"), "qxkoreerr_osFault");
        const cJSON* internal = cJSON_GetObjectItem(detail.get(), "internal_error");
        EXPECT_EQ(memberNames(internal), (Names{"api", "code", "string"}));
        EXPECT_EQ(stringMember(internal, "api"), "errno");
        // Both cases expect EBADF, so a missing stream must fail like a closed descriptor and not
        // crash.
        EXPECT_EQ(cJSON_GetObjectItem(internal, "code")->valueint, EBADF);
        EXPECT_EQ(stringMember(internal, "string"), std::strerror(EBADF));
        if (stream != nullptr) {
            // The descriptor is gone, but the stream's own memory still has to be freed.
            std::fclose(stream);
        }
    }
}

TEST(FileLockImplTest, AnErrorAlreadyHeldIsKept) {
    TempFile file;
    FILE* stream = file.open();
    // A lock attempt on this stream would fail with -52008, so a record still at -5 with its old
    // text shows that the first error was kept.
    close(fileno(stream));
    qxfsw::FileLockImpl lock(stream);
    OwnedStatus status;
    ASSERT_TRUE(qxerr_setCode(status.get(), -5));
    ASSERT_NE(qxerr_setJson(status.get(), "{\"first\":1}"), nullptr);
    const std::string before = status.text();
    lock.lock(status.get());
    EXPECT_EQ(status.status.code, -5);
    EXPECT_EQ(status.text(), before);
    std::fclose(stream);
}

TEST(FileLockImplTest, LockOrThrowThrowsTheFailure) {
    qxfsw::FileLockImpl lock(nullptr);
    try {
        lock.lockOrThrow();
        FAIL() << "locking no descriptor must throw";
    } catch (const qxerr::Exception& e) {
        EXPECT_EQ(e.code(), -52008);
        // The exception's text must carry the operating system's part of the detail as well, not
        // only the code.
        EXPECT_NE(std::string(e.what()).find("\"internal_error\""), std::string::npos);
    }
}

}  // namespace
