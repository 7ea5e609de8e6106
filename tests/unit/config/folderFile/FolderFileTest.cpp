// The door to the configuration folder's files on real files: what is no
// regular file, a lease another process holds and a file this process may
// only read, and reads bounded by their limit.
#include "config/FolderFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "common/FileLockHolder.h"
#include "unit/config/PassedOnLock.h"
#include "unit/config/TempDir.h"

namespace {

using qxjsonconfig::FolderFile;
using Access = FolderFile::Access;

void putContent(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Bytes this process has read so far, as the kernel counts them.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long count = -1;
    while (io >> name >> count && name != "rchar:") {
    }
    return count;
}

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

// A FIFO no one writes, a device that never ends, a terminal, a socket and
// a folder are refused at once, whatever the access, and none is read.
TEST(FolderFileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    configtest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string socketPath = dir.file("socket");
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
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
    EXPECT_EQ(FolderFile::holderOf(info, "LEASE"), holder.pid());
    EXPECT_EQ(FolderFile::holderOf(info, "FLOCK"), 0);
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
        EXPECT_EQ(FolderFile::holderOf(info, "FLOCK"), holder.pid());
        EXPECT_EQ(FolderFile::holderOf(info, "LEASE"), 0);
    }
    {
        filelockholder::FileLockHolder elsewhere(other.c_str());
        ASSERT_TRUE(elsewhere.holding());
        EXPECT_EQ(FolderFile::holderOf(info, "FLOCK"), 0);
    }
    configtest::PassedOnLock passedOn(path);
    ASSERT_TRUE(passedOn.holding());
    EXPECT_EQ(FolderFile::holderOf(info, "FLOCK"), 0);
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
