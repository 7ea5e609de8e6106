// The door to the configuration folder's files on real files: what is no
// regular file, a lease another process holds and a file this process may
// only read, and reads bounded by their limit.
#include "config/FolderFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/BytesRead.h"
#include "common/FileLockHolder.h"
#include "unit/config/PassedOnLock.h"
#include "unit/config/SocketAt.h"
#include "unit/config/TempDir.h"

namespace {

using qxjsonconfig::FolderFile;
using Access = FolderFile::Access;

void putContent(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using testcommon::bytesRead;

// The exit status of the body, run in a child process.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process that holds a lock of the kind on the file through a
// descriptor of its own, as a wait's first look finds it; 0 where none is
// known to.
pid_t holderOf(const struct stat& file, const char* kind) {
    return FolderFile::holderNow(file, kind, FolderFile::Holder{}).process();
}

// A FIFO no one writes, a device that never ends, a terminal, a socket and
// a folder are refused at once, whatever the access, and none is read.
TEST(FolderFileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    configtest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string socketPath = dir.file("socket");
    const int listening = configtest::bindSocketAt(socketPath);
    ASSERT_GE(listening, 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminalPath = ptsname(terminal);
    for (const std::string& path : {fifo, std::string("/dev/zero"), terminalPath, socketPath, dir.path().string()}) {
        for (const Access access : {Access::readOnly, Access::readWrite, Access::readWriteOrReadOnly}) {
            SCOPED_TRACE(path + " " + std::to_string(static_cast<int>(access)));
            const FolderFile file(path, access);
            EXPECT_FALSE(file.isOpen());
            EXPECT_TRUE(file.notRegular());
            EXPECT_EQ(file.whyNotOpen(), "it is not a regular file");
        }
    }
    // A process without a terminal, as a daemon is, does not get the one
    // it was refused.
    EXPECT_EQ(inChild([&] {
                  if (setsid() < 0) {
                      return 3;
                  }
                  const FolderFile file(terminalPath, Access::readWrite);
                  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
                  return file.isOpen() ? 4 : tty >= 0 ? 5 : 0;
              }),
              0)
        << "3: setsid failed, 4: opened, 5: the terminal became the process's";
    close(terminal);
    close(listening);
}

// A link is followed where root or the opening process's own user made
// it, whoever opens: another user opens through root's link and through
// its own, never through a third user's.
TEST(FolderFileTest, ALinkIsFollowedWhereRootOrTheOpenersUserMadeIt) {
    constexpr uid_t kOpener = 65534;
    constexpr uid_t kThird = 1000;
    configtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string target = dir.file("target");
    putContent(target, "{}");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    const auto linkOf = [&](const char* name, uid_t owner) {
        const std::string link = dir.file(name);
        EXPECT_EQ(symlink("target", link.c_str()), 0);
        EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
        return link;
    };
    const struct {
        const char* what;
        std::string link;
        bool followed;
    } cases[] = {
        {"root's link", linkOf("roots", 0), true},
        {"the opener's own link", linkOf("own", kOpener), true},
        {"a third user's link", linkOf("third", kThird), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inChild([&] {
                      if (setgid(kOpener) != 0 || setuid(kOpener) != 0) {
                          return 3;
                      }
                      const FolderFile file(c.link, Access::readOnly);
                      std::string content;
                      if (!c.followed) {
                          return !file.isOpen() && file.linkRefused() ? 0 : 4;
                      }
                      return file.isOpen() && file.read(content, 2) == 0 && content == "{}" ? 0 : 5;
                  }),
                  0)
            << "3: setuid failed, 4: followed, 5: not followed";
    }
}

// Root's own links that lead to each other, or a link to itself, end the
// walk with ELOOP, as the kernel ends it: the open neither loops nor opens.
TEST(FolderFileTest, ALoopOfLinksEndsInELOOP) {
    configtest::TempDir dir;
    const std::string first = dir.file("tamsa.config");
    ASSERT_EQ(symlink("second", first.c_str()), 0);
    ASSERT_EQ(symlink("tamsa.config", dir.file("second").c_str()), 0);
    const std::string itself = dir.file("itself");
    ASSERT_EQ(symlink("itself", itself.c_str()), 0);
    for (const std::string& path : {first, itself}) {
        for (const Access access : {Access::readOnly, Access::readWriteOrReadOnly}) {
            SCOPED_TRACE(path + " " + std::to_string(static_cast<int>(access)));
            EXPECT_EQ(inChild([&] {
                          // Only a walk without end outlasts this.
                          alarm(60);
                          const FolderFile file(path, access);
                          return !file.isOpen() && file.error() == ELOOP ? 0 : 3;
                      }),
                      0)
                << "3: opened, or not ELOOP; -1: killed";
        }
    }
}

// What a program that this process starts is started with: the targets of
// its descriptors, as it lists them.
std::vector<std::string> inheritedByAProgram() {
    std::vector<std::string> targets;
    FILE* listing = popen("exec ls -l /proc/self/fd", "r");
    if (listing == nullptr) {
        ADD_FAILURE() << "popen";
        return targets;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        const std::string text = line;
        if (const std::size_t arrow = text.find(" -> "); arrow != std::string::npos) {
            targets.push_back(text.substr(arrow + 4, text.size() - arrow - 5));
        }
    }
    EXPECT_EQ(pclose(listing), 0);
    return targets;
}

// Whatever the door opened stays out of a program that this process starts
// while it is open: a file opened for reading, for reading and writing,
// through a link, and one made.
TEST(FolderFileTest, NoFileTheDoorOpenedReachesAProgramStartedMeanwhile) {
    configtest::TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    const std::string link = dir.file("linked.config");
    ASSERT_EQ(symlink("tamsa.config", link.c_str()), 0);
    const FolderFile reading(path, Access::readOnly);
    const FolderFile writing(path, Access::readWrite);
    const FolderFile linked(link, Access::readWriteOrReadOnly);
    const int made = FolderFile::create(dir.file("made"), 0600);
    ASSERT_TRUE(reading.isOpen() && writing.isOpen() && linked.isOpen());
    ASSERT_GE(made, 0);
    const std::vector<std::string> inherited = inheritedByAProgram();
    EXPECT_FALSE(inherited.empty());
    for (const std::string& target : inherited) {
        EXPECT_EQ(target.rfind(dir.path().string(), 0), std::string::npos) << target;
    }
    close(made);
}

// A lease another process holds fails an open for writing at once, as
// the open of a lease that no one lets go would otherwise wait for the
// kernel's lease-break-time; reading is no break of a read lease.
TEST(FolderFileTest, ALeaseHeldElsewhereFailsAnOpenForWritingAtOnce) {
    configtest::TempDir dir;
    const std::string path = dir.file("leased");
    putContent(path, "{}");
    filelockholder::LeaseHolder holder(path.c_str(), 0, true);
    ASSERT_TRUE(holder.holding());
    const auto start = std::chrono::steady_clock::now();
    for (const Access access : {Access::readWrite, Access::readWriteOrReadOnly}) {
        const FolderFile file(path, access);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error(), EWOULDBLOCK);
        EXPECT_EQ(file.whyNotOpen(), "another process holds a lease on it");
    }
    // Only a hang: the kernel's lease-break-time is 45 s by default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const FolderFile reader(path, Access::readOnly);
    EXPECT_TRUE(reader.isOpen());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(holderOf(info, "LEASE"), holder.pid());
    EXPECT_EQ(holderOf(info, "FLOCK"), 0);
}

// The holder of a file's lock is named where it holds the file through a
// descriptor of its own: not the process that took the lock and is gone,
// its child holding on; not a holder of another file's lock on the same
// file system.
TEST(FolderFileTest, TheHolderIsTheProcessThatHoldsTheFileThroughADescriptorOfItsOwn) {
    configtest::TempDir dir;
    const std::string path = dir.file("locked");
    const std::string other = dir.file("other");
    putContent(path, "{}");
    putContent(other, "{}");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    {
        filelockholder::FileLockHolder holder(path.c_str());
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(holderOf(info, "FLOCK"), holder.pid());
        EXPECT_EQ(holderOf(info, "LEASE"), 0);
    }
    {
        filelockholder::FileLockHolder elsewhere(other.c_str());
        ASSERT_TRUE(elsewhere.holding());
        EXPECT_EQ(holderOf(info, "FLOCK"), 0);
    }
    configtest::PassedOnLock passedOn(path);
    ASSERT_TRUE(passedOn.holding());
    EXPECT_EQ(holderOf(info, "FLOCK"), 0);
}

// Where writing is refused, readWriteOrReadOnly opens for reading alone;
// readWrite does not.
TEST(FolderFileTest, AFileThisProcessMayOnlyReadOpensForReadingAloneWhereAsked) {
    configtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("readable");
    putContent(path, "{}");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(inChild([&] {
                  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                      return 3;
                  }
                  const FolderFile writable(path, Access::readWrite);
                  if (writable.isOpen() || writable.error() != EACCES) {
                      return 4;
                  }
                  const FolderFile either(path, Access::readWriteOrReadOnly);
                  std::string content;
                  if (!either.isOpen() || !either.readOnly() || either.read(content, 2) != 0 || content != "{}") {
                      return 5;
                  }
                  return (fcntl(either.fd(), F_GETFL) & O_ACCMODE) == O_RDONLY ? 0 : 6;
              }),
              0)
        << "3: setuid failed, 4: opened for writing, 5: not opened for reading, 6: not read-only";
}

// The limit holds for what the file tells of its size and for what it
// gives: a sparse file is not read at all, and of a file that tells no
// size no more than the limit and a byte.
TEST(FolderFileTest, AReadStopsAtItsLimit) {
    configtest::TempDir dir;
    const std::string path = dir.file("sized");
    constexpr std::size_t kLimit = 64 * 1024;
    for (const std::size_t size : {std::size_t{0}, kLimit - 1, kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        putContent(path, std::string(size, 'x'));
        const FolderFile file(path, Access::readOnly);
        std::string content = "stale";
        EXPECT_EQ(file.read(content, kLimit), size <= kLimit ? 0 : EFBIG);
        EXPECT_EQ(content, size <= kLimit ? std::string(size, 'x') : std::string());
    }

    // What the count itself reads, as near as its digits allow.
    const long long first = bytesRead();
    const long long counting = bytesRead() - first;
    const auto readBy = [&](const std::function<void()>& read) {
        const long long before = bytesRead();
        read();
        return bytesRead() - before - counting;
    };
    putContent(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t{63} * 1024 * 1024), 0);
    const FolderFile sparse(path, Access::readOnly);
    std::string content;
    EXPECT_LE(readBy([&] { EXPECT_EQ(sparse.read(content, kLimit), EFBIG); }), 8);

    const FolderFile growing("/proc/self/maps", Access::readOnly);
    ASSERT_TRUE(growing.isOpen());
    EXPECT_LE(readBy([&] { EXPECT_EQ(growing.read(content, 100), EFBIG); }), 101 + 8);
    EXPECT_EQ(growing.read(content, kLimit), 0);
    EXPECT_GT(content.size(), 1000u);
}

}  // namespace
