// What the shared lock leaves to the exclusive one, and the waits of a
// pass's locks on a clock of the test's: one open's waits are one wait, a
// save that cannot have the file is left to a later open, a mark that no
// writer follows keeps no reader out, and the lines of a wait say whose it
// is and what to do.
#include "config/LockableFile.h"

// First: what its seams name is the test's own, whatever later headers
// declare.
#include "unit/config/lockableFile/VirtualWait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/FileLockHolder.h"
#include "common/ThreadWait.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/ConfigurationHelper.h"
#include "config/PendingCopy.h"
#include "support/Exception.h"
#include "support/FileLockImpl.h"
#include "support/ThrowingStatus.h"
#include "unit/config/ConfigFakes.h"
#include "unit/config/LineCapture.h"
#include "unit/config/TempDir.h"
#include "unit/config/store/GenericProviders.h"

namespace {

using configtest::device;
using configtest::LineCapture;
using configtest::linesAre;
using filewaits::process;
using filewaits::VirtualTime;
using filewaits::waitFor;
using filewaits::WaitOutcome;
using qxjsonconfig::LockableFile;
using std::chrono::milliseconds;

constexpr uid_t kNobody = 65534;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void putContent(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}


// A folder every user may reach, as /var/lib/tamsa is, with the file in it.
class SharedFolder {
public:
    SharedFolder() { chmod(dir_.path().c_str(), 0755); }
    std::string path() const { return dir_.file("tamsa.config"); }

private:
    configtest::TempDir dir_;
};

// Another process that holds the file's shared lock, as any user who may
// read it can.
class SharedHolder : public filelockholder::Holder {
public:
    SharedHolder(const std::string& path, uid_t user)
        : Holder(path.c_str(), user, [](const char* file) {
              const int fd = open(file, O_RDONLY | O_CLOEXEC);
              return fd >= 0 && flock(fd, LOCK_SH) == 0;
          })
    {
    }
};

std::string waitingLine(const std::string& path, const std::string& whom)
{
    return "] waiting for " + path + ": " + whom;
}

// A file with a save cut short: its old text, and a whole copy of that save.
struct CutShort {
    explicit CutShort(const std::string& path) : path_(path)
    {
        putContent(path, before);
        putContent(path + ".new", qxjsonconfig::encodePendingCopy(before, after));
        chmod((path + ".new").c_str(), 0666);
        chmod(path.c_str(), 0666);
    }
    bool leftAsItWas() const
    {
        return contentOf(path_) == before && contentOf(path_ + ".new") == qxjsonconfig::encodePendingCopy(before, after);
    }
    bool finished() const { return contentOf(path_) == after && contentOf(path_ + ".new").empty(); }

    const std::string before = R"({"version":1,"devices":{}})";
    const std::string after = R"({"version":1,"devices":{"PCI:a":{"alias":"Sync1"}}})";
    std::string path_;
};

bool loads(const std::string& text) { return !text.empty() && text.front() == '{'; }

// Beside other readers nothing is written: a save cut short is left as it
// is, for the exclusive lock to finish, and so is the pending copy that
// the file lacks. The exclusive lock then finishes the save, and makes the
// copy.
TEST(SharedLockTest, BesideOtherReadersNoSaveIsFinishedAndNoCopyMade)
{
    const SharedFolder folder;
    {
        const CutShort file(folder.path());
        LockableFile lockable(folder.path().c_str(), false);
        lockable.lockShared();
        EXPECT_EQ(lockable.finishInterruptedWrite(loads), std::nullopt);
        EXPECT_TRUE(lockable.writeDeferred());
        EXPECT_TRUE(file.leftAsItWas());
        lockable.unlock();
        lockable.lock();
        EXPECT_EQ(lockable.finishInterruptedWrite(loads), std::nullopt);
        EXPECT_FALSE(lockable.writeDeferred());
        EXPECT_TRUE(file.finished());
        lockable.unlock();
    }
    std::remove((folder.path() + ".new").c_str());
    LockableFile lockable(folder.path().c_str(), false);
    lockable.lockShared();
    lockable.keepCopyInStep();
    EXPECT_TRUE(lockable.writeDeferred());
    EXPECT_FALSE(lockable.write("{}", "{}" + 2));
    struct stat info {};
    EXPECT_NE(lstat((folder.path() + ".new").c_str(), &info), 0) << "a copy made beside other readers";
    lockable.unlock();
    lockable.lock();
    lockable.keepCopyInStep();
    EXPECT_EQ(lstat((folder.path() + ".new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    lockable.unlock();
}

// What holds the copy's name and cannot be opened is told of once, by the
// exclusive lock, which puts a copy in its place: beside other readers it
// is passed over without a word.
TEST(SharedLockTest, ACopyThatCannotBeOpenedIsToldOfOnceByTheExclusiveLock)
{
    const SharedFolder folder;
    putContent(folder.path(), "{}");
    ASSERT_EQ(mkdir((folder.path() + ".new").c_str(), 0755), 0);
    LockableFile lockable(folder.path().c_str(), false);
    LineCapture capture;
    lockable.lockShared();
    EXPECT_EQ(lockable.finishInterruptedWrite(loads), std::nullopt);
    lockable.keepCopyInStep();
    EXPECT_TRUE(lockable.writeDeferred());
    EXPECT_EQ(LineCapture::lines(), std::vector<std::string>{});
    lockable.unlock();
    lockable.lock();
    EXPECT_EQ(lockable.finishInterruptedWrite(loads), std::nullopt);
    lockable.keepCopyInStep();
    lockable.unlock();
    EXPECT_TRUE(linesAre(LineCapture::lines(), {"] ignoring the pending copy " + folder.path() + ".new: "}))
        << testing::PrintToString(LineCapture::lines());
    struct stat info {};
    EXPECT_EQ(lstat((folder.path() + ".new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// An open that waits for the shared lock and then for the exclusive one,
// as a pass that must save does, waits one wait: one line says whom it
// waits for.
TEST(SharedLockTest, AnOpensSharedAndExclusiveWaitsAreOneWait)
{
    const SharedFolder folder;
    putContent(folder.path(), "{}");
    std::optional<filelockholder::FileLockHolder> writer(std::in_place, folder.path().c_str());
    ASSERT_TRUE(writer->holding());
    const std::string writerName = process(writer->pid());
    std::optional<SharedHolder> reader;
    VirtualTime clock;
    LockableFile lockable(folder.path().c_str(), false);
    clock.at(milliseconds(1500), [&] {
        writer.reset();
        reader.emplace(folder.path(), 0);
    });
    clock.at(milliseconds(3000), [&] { reader.reset(); });
    const WaitOutcome waited = waitFor(clock, [&] {
        lockable.lockShared();
        lockable.unlock();
        lockable.lock();
        lockable.unlock();
    });
    EXPECT_EQ(waited.raised.code, 0);
    EXPECT_GE(waited.took, milliseconds(3000));
    EXPECT_TRUE(linesAre(waited.lines, {waitingLine(folder.path(), writerName + " holds its lock")}))
        << testing::PrintToString(waited.lines);
}


// One pass as the session factory runs it, over the devices: the aliases
// it serves.
std::map<std::string, std::string> passOver(const std::string& path, const std::vector<configtest::FakeDevice>& devices)
{
    configtest::GenericProviders providers;
    LockableFile file(path.c_str(), true);
    const qxjsonconfig::Configuration configuration(
        file, [&] { return std::make_unique<configtest::FakeDeviceIterator>(devices); }, providers);
    std::map<std::string, std::string> aliases;
    for (const auto& [token, entry] : const_cast<qxjsonconfig::Configuration&>(configuration).getData().entries()) {
        aliases[token] = qxjsonconfig::getEntryString(*entry, "alias", 1);
    }
    return aliases;
}

std::string notSavingLine(const std::string& path, const std::string& why)
{
    return "] not saving " + path + " now: " + why +
           "; this open serves the aliases the file holds, and devices new to it are found once a later open saves "
           "them";
}

// A reader of another user's who holds on keeps a save out for good: an
// open whose save waited its patience serves the aliases the file holds,
// as a process that may only read it does (the new device is not found),
// says so in one line, and leaves the save to a later open, which makes it
// once the reader is gone. An open that changes nothing does not wait.
TEST(SharedLockTest, AnOpenWhoseSaveCannotHaveTheFileServesWhatTheFileHolds)
{
    const SharedFolder folder;
    const std::vector<configtest::FakeDevice> stored = {device("PCI:a", "1")};
    const std::vector<configtest::FakeDevice> withANewOne = {device("PCI:a", "1"), device("PCI:new", "2")};
    passOver(folder.path(), stored);
    const std::string saved = contentOf(folder.path());
    std::optional<SharedHolder> reader(std::in_place, folder.path(), kNobody);
    ASSERT_TRUE(reader->holding());
    const std::string readerName = process(reader->pid());
    {
        VirtualTime clock;
        std::map<std::string, std::string> served;
        const WaitOutcome waited = waitFor(clock, [&] { served = passOver(folder.path(), stored); });
        EXPECT_EQ(clock.sleeps(), 0) << "it waited";
        EXPECT_EQ(waited.lines, std::vector<std::string>{});
        EXPECT_EQ(served, (std::map<std::string, std::string>{{"PCI:a", "Sync1"}}));
    }
    {
        VirtualTime clock;
        std::map<std::string, std::string> served;
        const WaitOutcome waited = waitFor(clock, [&] { served = passOver(folder.path(), withANewOne); });
        EXPECT_EQ(waited.raised.code, 0);
        EXPECT_GE(waited.took, milliseconds(10000));
        EXPECT_LT(waited.took, milliseconds(11100));
        EXPECT_EQ(served, (std::map<std::string, std::string>{{"PCI:a", "Sync1"}}));
        EXPECT_TRUE(linesAre(waited.lines, {waitingLine(folder.path(), readerName + " holds its lock"),
                                            notSavingLine(folder.path(), readerName + " has held its lock for 10 s")}))
            << testing::PrintToString(waited.lines);
        EXPECT_EQ(contentOf(folder.path()), saved);
    }
    reader.reset();
    EXPECT_EQ(passOver(folder.path(), withANewOne),
              (std::map<std::string, std::string>{{"PCI:a", "Sync1"}, {"PCI:new", "Sync2"}}));
}

// The processes of one user who is neither root nor the opening process's
// are one holder, however they hand the lock between them: a save waits
// for them its patience in all, not a patience for each. Processes of
// root's and of the process's own user are each a holder of their own.
TEST(SharedLockTest, ProcessesOfOneOtherUserHandingTheLockOnShareOnePatience)
{
    const SharedFolder folder;
    passOver(folder.path(), {device("PCI:a", "1")});
    for (const uid_t user : {kNobody, uid_t{0}}) {
        SCOPED_TRACE("user " + std::to_string(user));
        std::optional<SharedHolder> holders[2];
        holders[0].emplace(folder.path(), user);
        ASSERT_TRUE(holders[0]->holding());
        pid_t last = holders[0]->pid();
        VirtualTime clock;
        for (int second = 3; second < 120; second += 3) {
            clock.at(milliseconds(second * 1000), [&, second] {
                const int next = (second / 3) % 2;
                holders[next].emplace(folder.path(), user);
                holders[1 - next].reset();
                last = holders[next]->pid();
            });
        }
        std::map<std::string, std::string> served;
        const WaitOutcome waited =
            waitFor(clock, [&] { served = passOver(folder.path(), {device("PCI:a", "1"), device("PCI:new", "2")}); });
        EXPECT_EQ(waited.raised.code, 0);
        EXPECT_EQ(served, (std::map<std::string, std::string>{{"PCI:a", "Sync1"}}));
        ASSERT_EQ(waited.lines.size(), 2u) << testing::PrintToString(waited.lines);
        if (user == kNobody) {
            EXPECT_GE(waited.took, milliseconds(10000));
            EXPECT_LT(waited.took, milliseconds(11100));
            EXPECT_NE(waited.lines[1].find(notSavingLine(
                          folder.path(), process(last) + " has held its lock for 10 s, it and other processes of user " +
                                             std::to_string(kNobody) + " in turn")),
                      std::string::npos)
                << waited.lines[1];
        } else {
            EXPECT_GE(waited.took, milliseconds(60000));
            EXPECT_LT(waited.took, milliseconds(61100));
            EXPECT_NE(waited.lines[1].find(notSavingLine(folder.path(), "its holders kept handing its lock on for 60 s, " +
                                                                            process(last) + " holding it last")),
                      std::string::npos)
                << waited.lines[1];
        }
    }
}

// A writer's mark that no holder of the lock keeps waiting, as a stopped
// writer's or another program's is, holds a reader up for half a second,
// not for its patience, and the line about it names the process that set
// it, once.
TEST(SharedLockTest, AWritersMarkWithNoHolderHoldsAReaderUpForHalfASecond)
{
    const SharedFolder folder;
    putContent(folder.path(), "{}");
    FILE* markStream = std::fopen(folder.path().c_str(), "rb");
    ASSERT_NE(markStream, nullptr);
    qxfsw::FileLockImpl marker(markStream);
    marker.markWaiting(true, true);
    for (const bool first : {true, false}) {
        VirtualTime clock;
        LockableFile lockable(folder.path().c_str(), false);
        const WaitOutcome waited = waitFor(clock, [&] {
            lockable.lockShared();
            lockable.unlock();
        });
        EXPECT_EQ(waited.raised.code, 0);
        EXPECT_GE(waited.took, milliseconds(500));
        EXPECT_LT(waited.took, milliseconds(5000));
        std::vector<std::string> lines;
        if (first) {
            lines.push_back("] reading " + folder.path() + " beside the mark of " + process(getpid()) +
                            ", which waits to save it but has not taken its lock, which no one held, for 500 ms");
        }
        EXPECT_TRUE(linesAre(waited.lines, lines)) << testing::PrintToString(waited.lines);
    }
    std::fclose(markStream);
}

// A reader leaves the lock to a writer of this library that waits while
// another process holds it: the line names the holder and the writer.
TEST(SharedLockTest, AReaderThatLeavesTheLockToAWriterNamesTheWriter)
{
    const SharedFolder folder;
    putContent(folder.path(), "{}");
    SharedHolder reader(folder.path(), kNobody);
    ASSERT_TRUE(reader.holding());
    const std::string readerName = process(reader.pid());
    int had[2];
    ASSERT_EQ(pipe(had), 0);
    // Before the test's clock: the writer's waits take real time.
    const pid_t writer = fork();
    if (writer == 0) {
        close(had[0]);
        LockableFile file(folder.path().c_str(), false);
        file.lock();
        const char mark = 'H';
        const bool told = ::write(had[1], &mark, 1) == 1;
        file.unlock();
        _exit(told ? 0 : 1);
    }
    close(had[1]);
    FILE* probeStream = std::fopen(folder.path().c_str(), "rb");
    ASSERT_NE(probeStream, nullptr);
    const qxfsw::FileLockImpl probe(probeStream);
    ASSERT_TRUE(threadwait::waitUntil([&] { return probe.writerWaits(); }, std::chrono::seconds(60)));
    std::fclose(probeStream);
    {
        VirtualTime clock;
        LockableFile lockable(folder.path().c_str(), false);
        // Once the reader is gone, the writer has the file first, and ends.
        clock.at(milliseconds(2000), [&] {
            reader.release();
            char mark = 0;
            EXPECT_EQ(::read(had[0], &mark, 1), 1);
            int status = 0;
            EXPECT_EQ(waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        });
        const WaitOutcome waited = waitFor(clock, [&] {
            lockable.lockShared();
            lockable.unlock();
        });
        EXPECT_EQ(waited.raised.code, 0);
        EXPECT_GE(waited.took, milliseconds(2000));
        EXPECT_TRUE(linesAre(waited.lines, {waitingLine(folder.path(), readerName + " holds its lock, and " +
                                                                         process(writer) + " waits to save it")}))
            << testing::PrintToString(waited.lines);
    }
    close(had[0]);
}

// Passes of this library that hand the lock on among themselves, as many
// programs that open devices at once do, end a wait after a minute: the
// line says that they were passes of this library, and what to do.
TEST(SharedLockTest, AWaitEndedByPassesOfThisLibraryHandingTheLockOnSaysWhatToDo)
{
    const SharedFolder folder;
    putContent(folder.path(), "{}");
    FILE* streams[2] = {std::fopen(folder.path().c_str(), "rb"), std::fopen(folder.path().c_str(), "rb")};
    ASSERT_TRUE(streams[0] != nullptr && streams[1] != nullptr);
    qxfsw::FileLockImpl passes[2] = {qxfsw::FileLockImpl(streams[0]), qxfsw::FileLockImpl(streams[1])};
    const auto take = [&](int which) {
        passes[1 - which].markHolding(false);
        passes[1 - which].unlock();
        qxerr::ThrowingStatus status;
        EXPECT_TRUE(passes[which].tryLock(&status));
        passes[which].markHolding(true);
    };
    take(0);
    {
        VirtualTime clock;
        LockableFile lockable(folder.path().c_str(), false);
        for (int second = 5; second < 120; second += 5) {
            clock.at(milliseconds(second * 1000), [&take, second] { take((second / 5) % 2); });
        }
        const WaitOutcome waited = waitFor(clock, [&] {
            lockable.lock();
            lockable.unlock();
        });
        EXPECT_EQ(waited.raised.code, -52008);
        EXPECT_GE(waited.took, milliseconds(60000));
        EXPECT_LT(waited.took, milliseconds(61100));
        ASSERT_EQ(waited.lines.size(), 2u) << testing::PrintToString(waited.lines);
        EXPECT_NE(waited.lines[1].find("] giving up on " + folder.path() +
                                       " after 60 s: the passes of opens of this library kept handing its lock on, " +
                                       process(getpid()) +
                                       " holding it last, as when many programs open devices at once; open again, "
                                       "or start fewer programs at once"),
                  std::string::npos)
            << waited.lines[1];
    }
    for (FILE* stream : streams) {
        std::fclose(stream);
    }
}

}  // namespace
