// The lockable configuration file on real files: creation, whole reads and
// rewrites with their pending copy, the advisory lock as other processes
// see it, paths that are no regular file, and the detail of each failure.
#include "config/LockableFile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FileLockHolder.h"
#include "common/ThreadWait.h"
#include "config/PendingCopy.h"
#include "support/Exception.h"
#include "unit/config/AccessOf.h"
#include "unit/config/LineCapture.h"
#include "unit/config/PassedOnLock.h"
#include "unit/config/SocketAt.h"
#include "unit/config/TempDir.h"

#include "unit/config/lockableFile/VirtualWait.h"

namespace {

namespace fs = std::filesystem;
using qxjsonconfig::LockableFile;

using configtest::accessOf;
using fileseams::beforeCopyRenames;
using fileseams::sleepCalls;
using fileseams::sleepNanoseconds;
using configtest::TempDir;
using configtest::linesAre;
using filewaits::process;
using filewaits::raisedBy;
using filewaits::Raised;
using filewaits::VirtualTime;
using filewaits::waitFor;
using filewaits::WaitOutcome;
using filewaits::withoutSite;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void putContent(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string jsonText(const std::string& text) {
    std::string quoted;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

std::string block(const std::string& constant, const std::string& items, const std::string& tail) {
    return R"({"error_constant":")" + constant + R"(","component":"tamsa","translator":"vclator_tamsa",)" +
           R"("translator_info":{"is_debug":"0","version":1,"ordered_data":[)" + items + "]}" + tail + "}";
}

std::string comment(const char* text) { return R"({"type":"comment","comment":")" + std::string(text) + R"("})"; }

std::string pathItem(const std::string& path) {
    return R"({"type":"usage","usage":"kUsageTypeFilePath","value":")" + jsonText(path) +
           R"(","value_type":"string"})";
}

std::string errnoDetail(int error) {
    return R"(,"internal_error":{"api":"errno","code":)" + std::to_string(error) + R"(,"string":")" +
           jsonText(std::strerror(error)) + R"("})";
}

// Runs the body in a child process and returns its exit status; what the
// child reports comes back through the pipe text.
int inChild(const std::function<int(int reportFd)>& body, std::string* report = nullptr) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        _exit(body(pipeFds[1]));
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (report != nullptr) {
        *report = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// Whether another process can take the advisory lock on the file now.
bool lockableElsewhere(const std::string& path) {
    return inChild([&](int) {
               const int fd = open(path.c_str(), O_RDONLY);
               return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 2);
           }) == 0;
}

TEST(LockableFileTest, AMissingFileIsCreatedEmptyForEveryoneWhateverTheUmask) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    const mode_t previous = umask(077);
    {
        LockableFile file(path.c_str(), true);
        umask(previous);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_EQ(info.st_size, 0);
        std::string content = "stale";
        file.lock();
        file.read(content);
        file.unlock();
        EXPECT_EQ(content, "");
        // And its copy with it.
        EXPECT_EQ(contentOf(path + ".new"), "");
        EXPECT_EQ(accessOf(path + ".new"), accessOf(path));
    }
    umask(previous);
}

// Another user who guesses the names under which a new file and its copy
// are made beside their paths, as the clock here lets it, and puts files
// of its own there first, has them passed over: the file and its copy are
// this process's, empty and for everyone, and what the user put there
// stays as it was.
TEST(LockableFileTest, FilesAnotherUserPutsAtTheNamesOfANewFilesAsidesAreNotTaken) {
    constexpr uid_t kOther = 65534;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("tamsa.config");
    struct FixedNanoseconds {
        FixedNanoseconds() { fileseams::realTimeNanoseconds = 0x1234; }
        ~FixedNanoseconds() { fileseams::realTimeNanoseconds = -1; }
    } fixed;
    const std::string planted = "{\"planted\":1}";
    std::vector<std::string> asides;
    for (const std::string& name : {path, path + ".new"}) {
        const std::string aside = name + ".aside-" + std::to_string(getpid()) + "-1234-0";
        putContent(aside, planted);
        ASSERT_EQ(chown(aside.c_str(), kOther, kOther), 0);
        ASSERT_EQ(chmod(aside.c_str(), 0666), 0);
        asides.push_back(aside);
    }
    const std::string theirs = accessOf(asides.front());

    { LockableFile file(path.c_str(), true); }
    for (const std::string& name : {path, path + ".new"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(accessOf(name), std::to_string(geteuid()) + ":" + std::to_string(getegid()) + " 438 acl \"\"");
        EXPECT_EQ(contentOf(name), "");
    }
    for (const std::string& aside : asides) {
        EXPECT_EQ(accessOf(aside), theirs) << aside;
        EXPECT_EQ(contentOf(aside), planted) << aside;
    }
}

// What the folder holds besides the file and its copy.
std::vector<fs::path> besideTheFile(const std::string& path) {
    std::vector<fs::path> others;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        if (entry.path() != path && entry.path() != path + ".new") {
            others.push_back(entry.path());
        }
    }
    return others;
}

// File systems that lack some of the calls a name is given with: renames
// without flags (links then give free names), renames without exchange,
// and neither rename flags nor links. The file is made all the same, for
// everyone and with a copy that fits, and nothing else is left beside it.
// Whatever holds the copy's name where no copy fits is moved out of the
// way, kept whole where it may hold someone's text, and the write is made.
// Where only names that may appear before they are whole can be given,
// one debug line of the process says so.
TEST(LockableFileTest, WhereRenamesLackFlagsOrExchangeOrLinksTheFileAndItsCopyComeToTheirNames) {
    const struct {
        const char* what;
        bool withoutFlags;
        bool withoutExchange;
        bool withoutLinks;
    } systems[] = {
        {"renames without flags", true, false, false},
        {"renames without exchange", false, true, false},
        {"neither rename flags nor links", true, false, true},
    };
    const std::string theirs = "someone's text";
    const struct {
        const char* what;
        std::function<void(const std::string&)> put;
        std::string kept;  // what stays aside, whole; empty: nothing
    } inTheWay[] = {
        {"an empty copy that does not fit", [](const std::string& name) { putContent(name, ""); }, ""},
        {"a file with bytes", [&](const std::string& name) { putContent(name, theirs); }, theirs},
        {"a folder with a file in it",
         [&](const std::string& name) {
             fs::create_directory(name);
             putContent(name + "/inside", theirs);
         },
         theirs},
    };
    for (const auto& system : systems) {
        SCOPED_TRACE(system.what);
        TempDir dir;
        const std::string path = dir.file("tamsa.config");
        const std::string pendingPath = path + ".new";
        fileseams::renamesWithoutFlags = system.withoutFlags;
        fileseams::renamesWithoutExchange = system.withoutExchange;
        fileseams::linksRefused = system.withoutLinks;
        configtest::LineCapture capture;
        const mode_t previous = umask(077);
        {
            LockableFile file(path.c_str(), true);
            umask(previous);
            struct stat info {};
            EXPECT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0666u);
            EXPECT_EQ(info.st_nlink, 1u);
            EXPECT_EQ(contentOf(pendingPath), "");
            EXPECT_EQ(accessOf(pendingPath), accessOf(path));
            EXPECT_TRUE(besideTheFile(path).empty()) << testing::PrintToString(besideTheFile(path));
            for (const auto& thing : inTheWay) {
                SCOPED_TRACE(thing.what);
                fs::remove_all(pendingPath);
                thing.put(pendingPath);
                ASSERT_EQ(chmod(pendingPath.c_str(), 0700), 0);
                ASSERT_EQ(lchown(pendingPath.c_str(), 65534, 65534), 0);
                file.lock();
                EXPECT_TRUE(file.write("{}", "{}" + 2));
                file.unlock();
                EXPECT_EQ(contentOf(path), "{}");
                EXPECT_EQ(contentOf(pendingPath), "");
                EXPECT_EQ(accessOf(pendingPath), accessOf(path));
                const std::vector<fs::path> aside = besideTheFile(path);
                if (thing.kept.empty()) {
                    EXPECT_TRUE(aside.empty()) << testing::PrintToString(aside);
                } else {
                    ASSERT_EQ(aside.size(), 1u) << testing::PrintToString(aside);
                    const fs::path held = fs::is_directory(aside[0]) ? aside[0] / "inside" : aside[0];
                    EXPECT_EQ(contentOf(held), thing.kept);
                    fs::remove_all(aside[0]);
                }
            }
        }
        umask(previous);
        std::size_t told = 0;
        for (const std::string& line : configtest::LineCapture::lines()) {
            told += line.find("the file system of " + dir.path().string() +
                              " takes neither rename flags nor links: names there may appear before they are whole") !=
                            std::string::npos
                        ? 1
                        : 0;
        }
        EXPECT_EQ(told, system.withoutLinks ? 1u : 0u) << testing::PrintToString(configtest::LineCapture::lines());
    }
    fileseams::renamesWithoutFlags = false;
    fileseams::renamesWithoutExchange = false;
    fileseams::linksRefused = false;
}

// An ACL as the kernel stores it: a version, then tag, permissions and id
// of each entry.
std::string aclValue(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::string value;
    const auto put = [&](uint32_t number, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            value += static_cast<char>((number >> (8 * i)) & 0xff);
        }
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return value;
}

// The copy that comes with a new file has what the folder gives new files
// too: their group, an ACL from the folder's default one.
TEST(LockableFileTest, ANewFilesCopyLetsInWhomTheFolderLetsIntoTheFile) {
    constexpr uint32_t kUnset = 0xffffffff;
    // The group may read, user 1000 may read and write, others may read.
    const std::string folderDefault = aclValue({{0x01, 6, kUnset}, {0x02, 6, 1000}, {0x04, 4, kUnset},
                                                {0x10, 6, kUnset}, {0x20, 4, kUnset}});
    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), 0, 100), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
    ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0), 0)
        << std::strerror(errno);
    const std::string path = dir.file("tamsa.config");
    { LockableFile file(path.c_str(), true); }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(info.st_gid, 100u);
    ASSERT_GT(lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0) << "the file got no ACL";
    struct stat copy {};
    ASSERT_EQ(lstat((path + ".new").c_str(), &copy), 0) << "no copy";
    EXPECT_TRUE(S_ISREG(copy.st_mode) && copy.st_nlink == 1);
    EXPECT_EQ(copy.st_size, 0);
    EXPECT_EQ(accessOf(path + ".new"), accessOf(path));
}

// Where the entry of the log is: its index, or the log's size.
std::size_t indexIn(const std::vector<std::string>& log, const std::string& entry, std::size_t from = 0) {
    const auto found = std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end(), entry);
    return static_cast<std::size_t>(found - log.begin());
}

// A new file gets its name only once it has its mode, is durable and is
// locked: from the moment its name appears no other process may take its
// lock, and so load it or begin a save whose copy the new copy would take
// the place of. The folder is synced after the name was given, so that the
// name lasts, also where no copy comes with the file.
TEST(LockableFileTest, ANewFileIsWholeAndLockedWhenItGetsItsNameAndThatNameIsMadeDurable) {
    const struct {
        const char* what;
        bool copyFails;
    } cases[] = {
        {"with its copy", false},
        {"where its copy cannot be put in place", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("tamsa.config");
        bool named = false;
        bool lockedWhenNamed = false;
        mode_t modeWhenNamed = 0;
        fileseams::afterOtherRename = [&](const std::string& name) {
            if (name == path && !named) {
                named = true;
                lockedWhenNamed = !lockableElsewhere(path);
                struct stat info {};
                modeWhenNamed = stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
            }
        };
        fileseams::copyRenamesFail = c.copyFails;
        fileseams::log.clear();
        fileseams::logging = true;
        const mode_t previous = umask(077);
        { LockableFile file(path.c_str(), true); }
        umask(previous);
        fileseams::logging = false;
        fileseams::copyRenamesFail = false;
        fileseams::afterOtherRename = {};
        const std::vector<std::string> log = fileseams::log;

        EXPECT_TRUE(named) << "no rename gave the file its name";
        EXPECT_TRUE(lockedWhenNamed) << "another process could take the new file's lock";
        EXPECT_EQ(modeWhenNamed, 0666u);
        EXPECT_EQ(fs::exists(path + ".new"), !c.copyFails);
        const auto renamed = std::find_if(log.begin(), log.end(), [&](const std::string& entry) {
            return fileseams::endsWith(entry, " " + path) && entry.compare(0, 7, "rename ") == 0;
        });
        ASSERT_NE(renamed, log.end()) << testing::PrintToString(log);
        const std::size_t rename = static_cast<std::size_t>(renamed - log.begin());
        const std::string aside = renamed->substr(7, renamed->size() - 7 - path.size() - 1);
        EXPECT_LT(indexIn(log, "fsync " + aside), rename) << testing::PrintToString(log);
        EXPECT_LT(indexIn(log, "fsync " + dir.path().string(), rename), log.size()) << testing::PrintToString(log);
    }
}

TEST(LockableFileTest, AMissingFileWithoutCreateFailsWithItsPathAndIsNotCreated) {
    TempDir dir;
    const std::string path = dir.file("missing \"name\".config");
    const Raised raised = raisedBy([&] { LockableFile file(path.c_str(), false); });
    EXPECT_EQ(raised.code, -52006);
    EXPECT_EQ(raised.detail,
              block("nQXKORES100::tStatus::kResourceNotFound", comment("Failed to open file") + "," + pathItem(path), ""));
    EXPECT_FALSE(fs::exists(path));
}

TEST(LockableFileTest, TwoProcessesCreatingTheSameFileAtOnceBothSucceed) {
    TempDir dir;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir.file(("race" + std::to_string(round)).c_str());
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 2; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                close(start[1]);
                char go;
                (void)!::read(start[0], &go, 1);  // returns when the parent closes the pipe
                try {
                    LockableFile file(path.c_str(), true);
                    _exit(0);
                } catch (...) {
                    _exit(1);
                }
            }
            children.push_back(child);
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_EQ(info.st_size, 0);
        // Its maker's copy, and no second one.
        EXPECT_EQ(contentOf(path + ".new"), "");
        EXPECT_EQ(accessOf(path + ".new"), accessOf(path));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2 * (round + 1));
    }
}

TEST(LockableFileTest, AShorterRewriteLeavesNoOldBytes) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    LockableFile file(path.c_str(), true);
    file.lock();
    const std::string first = R"({"version":1,"devices":{"a":{},"b":{}}})";
    const std::string second = R"({"version":1})";
    file.write(first.data(), first.data() + first.size());
    file.write(second.data(), second.data() + second.size());
    std::string content;
    file.read(content);
    file.unlock();
    EXPECT_EQ(content, second);
    EXPECT_EQ(contentOf(path), second);
    file.write(second.data(), second.data());
    EXPECT_EQ(contentOf(path), "");
}

TEST(LockableFileTest, ReadsReturnTheWholeFileWhateverItsSize) {
    TempDir dir;
    const std::string path = dir.file("sizes");
    for (const std::size_t size : {0, 1, 127, 128, 129, 256, 1024, 5000}) {
        SCOPED_TRACE(size);
        std::string written(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            written[i] = static_cast<char>('a' + i % 26);
        }
        putContent(path, written);
        LockableFile file(path.c_str(), false);
        std::string content = "stale";
        file.read(content);
        EXPECT_EQ(content, written);
        // A second read starts from the beginning again.
        file.read(content);
        EXPECT_EQ(content, written);
    }
}

TEST(LockableFileTest, OtherProcessesAreLockedOutUntilTheOutermostUnlock) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    LockableFile file(path.c_str(), true);
    EXPECT_TRUE(lockableElsewhere(path));
    file.lock();
    EXPECT_FALSE(lockableElsewhere(path));
    file.lock();
    file.unlock();
    EXPECT_FALSE(lockableElsewhere(path)) << "an inner unlock released the advisory lock";
    file.unlock();
    EXPECT_TRUE(lockableElsewhere(path));
    // And again after the outermost unlock.
    file.lock();
    EXPECT_FALSE(lockableElsewhere(path));
    file.unlock();
    EXPECT_TRUE(lockableElsewhere(path));
}

// The descriptor of the one stream this process has on the path.
int descriptorOf(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == fs::path(path)) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

TEST(LockableFileTest, AFailedAdvisoryLockReleasesTheMutex) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    // Left to leak when the mutex stays locked: a thread then waits on it.
    auto* file = new LockableFile(path.c_str(), true);
    const int fd = descriptorOf(path);
    ASSERT_GE(fd, 0);
    // A descriptor that names the file but cannot be locked.
    const int pathOnly = open(path.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_EQ(dup2(pathOnly, fd), fd);
    close(pathOnly);

    const Raised raised = raisedBy([&] { file->lock(); });
    EXPECT_EQ(raised.code, -52008);
    EXPECT_NE(raised.detail.find(R"("internal_error":{"api":"errno","code":)" + std::to_string(EBADF)),
              std::string::npos)
        << raised.detail;

    std::promise<int32_t> done;
    std::future<int32_t> result = done.get_future();
    std::thread([file, done = std::move(done)]() mutable {
        try {
            file->lock();
            done.set_value(0);
        } catch (const qxerr::Exception& e) {
            done.set_value(e.code());
        }
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "another thread still waits for the mutex";
    EXPECT_EQ(result.get(), -52008);

    // The failed locks left no depth behind: the next lock takes the
    // advisory lock again.
    const int real = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(dup2(real, fd), fd);
    close(real);
    file->lock();
    EXPECT_FALSE(lockableElsewhere(path));
    file->unlock();
    EXPECT_TRUE(lockableElsewhere(path));
    delete file;
}

// A file the process may not create fails after six attempts, with the
// system error of the last, which one debug line tells.
TEST(LockableFileTest, AFileThatCannotBeMadeFailsAfterSixAttempts) {
    TempDir dir;
    const std::string path = dir.file("missing.config");
    // The child drops root, which may make files anywhere, for nobody.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

    std::string detail;
    const int status = inChild(
        [&](int reportFd) {
            if (geteuid() == 0 && setuid(65534) != 0) {
                return 3;
            }
            sleepCalls = 0;
            configtest::LineCapture capture;
            const Raised raised = raisedBy([&] { LockableFile file(path.c_str(), true); });
            report(reportFd, raised.detail);
            if (raised.code != -52006) {
                return 4;
            }
            if (sleepCalls != 6 || sleepNanoseconds != 10'000'000) {
                return 5;
            }
            const auto& lines = configtest::LineCapture::lines();
            return lines.size() == 1 &&
                           lines[0].find("] not opening " + path + ": " + std::strerror(ENOENT)) != std::string::npos
                       ? 0
                       : 6;
        },
        &detail);
    EXPECT_EQ(status, 0) << "3: setuid failed, 4: wrong code, 5: not six 10 ms sleeps, 6: not one line";
    EXPECT_EQ(detail, block("nQXKORES100::tStatus::kResourceNotFound",
                            comment("Failed to open file") + "," + pathItem(path), errnoDetail(ENOENT)));
    EXPECT_FALSE(fs::exists(path));
}

// A file the process may read but not write, as root's 0644 file is for
// everyone else, is opened for reading alone at once: it is read and
// locked, a save cut short is loaded from its copy but not put back, and
// nothing is written: not the file, not its copy, no aside. One debug line
// of the process says so, however many opens follow.
TEST(LockableFileTest, AFileThisProcessMayOnlyReadIsReadAndLockedAndNothingIsWritten) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("tamsa.config");
    const std::string old = "{\"old\":1}";
    const std::string text = "{\"new\":1}";
    putContent(path, old);
    putContent(path + ".new", qxjsonconfig::encodePendingCopy(old, text));
    for (const std::string& name : {path, path + ".new"}) {
        ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    }
    const auto before = [&] {
        return accessOf(path) + contentOf(path) + accessOf(path + ".new") + contentOf(path + ".new");
    };
    const std::string was = before();

    std::string lines;
    const int status = inChild(
        [&](int reportFd) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                return 3;
            }
            configtest::LineCapture capture;
            sleepCalls = 0;
            for (int open = 0; open < 2; ++open) {
                LockableFile file(path.c_str(), true);
                if (!file.readOnly() || sleepCalls != 0) {
                    return 4;
                }
                file.lock();
                const bool othersLockedOut = !lockableElsewhere(path);
                const auto loaded = file.finishInterruptedWrite([&](const std::string& t) { return t == text; });
                std::string content;
                file.read(content);
                const bool written = file.write("{}", "{}" + 2);
                file.keepCopyInStep();
                file.unlock();
                if (!othersLockedOut || loaded != text || content != old || written) {
                    return 5;
                }
            }
            report(reportFd, testing::PrintToString(configtest::LineCapture::lines()));
            const auto& told = configtest::LineCapture::lines();
            return told.size() == 1 && told[0].find("] serving " + path +
                                                    " as it is: this process may read it but not write it, so nothing "
                                                    "is saved") != std::string::npos
                       ? 0
                       : 6;
        },
        &lines);
    EXPECT_EQ(status, 0) << "3: setuid failed, 4: not read-only at once, 5: not read, locked or loaded as it is, or "
                            "written, 6: not one line: "
                         << lines;
    EXPECT_EQ(before(), was);
    EXPECT_EQ(besideTheFile(path), std::vector<fs::path>{});
}

// The wall clock's time and the monotonic clock's, stepped while an open
// waits for what another process holds.
struct Clocks {
    ~Clocks() {
        fileseams::clockAhead = 0;
        fileseams::monotonicAhead = 0;
    }
};

// An action on a thread of its own that comes to wait for what another
// process holds; what it raised comes with its end. Its end ends a wait
// that a failed check left behind, so that the thread is joined.
class Waiter {
public:
    explicit Waiter(const std::function<void()>& action)
        : result_(std::async(std::launch::async, [this, action] {
              thread_ = gettid();
              return raisedBy(action);
          })) {}
    ~Waiter() { fileseams::monotonicAhead += 1000; }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Whether it waits now, looked at until it does or has ended.
    bool waits() {
        return threadwait::waitUntil([&] { return thread_ != 0; }, threadwait::kHang) &&
               threadwait::waitsForAFileLock(thread_, [&] { return ended(std::chrono::milliseconds(0)); });
    }
    bool ended(std::chrono::milliseconds within) { return result_.wait_for(within) == std::future_status::ready; }
    Raised result() { return result_.get(); }

private:
    std::atomic<pid_t> thread_{0};
    std::future<Raised> result_;
};

// Once the monotonic clock passes the ten seconds, the wait ends as a
// lock that failed, and one debug line names the file and the holder.
void expectGivenUpOn(Waiter& waiter, const std::string& path, pid_t holder, const char* what) {
    configtest::LineCapture capture;
    fileseams::monotonicAhead += 11;
    ASSERT_TRUE(waiter.ended(std::chrono::seconds(60))) << "the wait did not end";
    const Raised raised = waiter.result();
    EXPECT_EQ(raised.code, -52008);
    EXPECT_EQ(raised.detail, block("qxkoreerr_osFault", comment("Failed to lock file") + "," + pathItem(path),
                                   errnoDetail(EWOULDBLOCK)));
    const std::vector<std::string>& lines = configtest::LineCapture::lines();
    EXPECT_TRUE(lines.size() == 1 && lines[0].find("] giving up on " + path + " after 10 s: process " +
                                                   std::to_string(holder) + " holds " + what) != std::string::npos)
        << testing::PrintToString(lines);
}

// Another process holds the file's lock for as long as it likes, as any
// user who may read the file can: the lock is waited for ten seconds on
// the monotonic clock, however the wall clock is stepped meanwhile, and
// then fails as a lock that failed, with the mutex let go and a debug line
// naming the file and the holder. A lock let go within the wait is had.
TEST(LockableFileTest, AnotherProcesssLockIsWaitedForTenSecondsOnTheMonotonicClock) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    LockableFile file(path.c_str(), false);
    const Clocks clocks;
    {
        filelockholder::FileLockHolder holder(path.c_str());
        ASSERT_TRUE(holder.holding());
        Waiter locks([&] {
            file.lock();
            file.unlock();
        });
        ASSERT_TRUE(locks.waits());
        fileseams::clockAhead = 86400;
        ASSERT_TRUE(locks.waits());
        EXPECT_FALSE(locks.ended(std::chrono::milliseconds(0))) << "a step of the wall clock ended the wait";
        holder.release();
        EXPECT_EQ(locks.result().code, 0);
    }
    filelockholder::FileLockHolder holder(path.c_str());
    ASSERT_TRUE(holder.holding());
    {
        Waiter locks([&] { file.lock(); });
        ASSERT_TRUE(locks.waits());
        expectGivenUpOn(locks, path, holder.pid(), "its lock");
    }
    holder.release();
    file.lock();
    EXPECT_FALSE(lockableElsewhere(path));
    file.unlock();
}

// A lease on the file that its owner holds makes the open wait for the
// holder to let go, which the kernel tells it to at the first try: a
// holder that does so is waited for, one that holds on fails the open
// after ten seconds on the monotonic clock, with a debug line naming the
// file and the holder.
TEST(LockableFileTest, AnotherProcesssLeaseIsWaitedForTenSecondsOnTheMonotonicClock) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    const Clocks clocks;
    {
        filelockholder::LeaseHolder holder(path.c_str(), 0, false);
        ASSERT_TRUE(holder.holding());
        const Raised raised = raisedBy([&] {
            LockableFile file(path.c_str(), false);
            EXPECT_FALSE(file.readOnly());
        });
        EXPECT_EQ(raised.code, 0) << raised.detail;
    }
    filelockholder::LeaseHolder holder(path.c_str(), 0, true);
    ASSERT_TRUE(holder.holding());
    Waiter opens([&] { LockableFile file(path.c_str(), true); });
    ASSERT_TRUE(opens.waits());
    expectGivenUpOn(opens, path, holder.pid(), "a lease on it");
    EXPECT_EQ(contentOf(path), "{}");
}

// Two descriptors of this process's own, open together as two threads'
// files are, that take the file's lock in turn.
class OwnLocks {
public:
    explicit OwnLocks(const std::string& path)
        : fds_{open(path.c_str(), O_RDONLY | O_CLOEXEC), open(path.c_str(), O_RDONLY | O_CLOEXEC)} {}
    ~OwnLocks() {
        close(fds_[0]);
        close(fds_[1]);
    }
    OwnLocks(const OwnLocks&) = delete;
    OwnLocks& operator=(const OwnLocks&) = delete;

    // The lock through the one descriptor, let go through the other.
    void take(int which) {
        flock(fds_[1 - which], LOCK_UN);
        EXPECT_EQ(flock(fds_[which], LOCK_EX | LOCK_NB), 0);
    }
    void letGo() {
        flock(fds_[0], LOCK_UN);
        flock(fds_[1], LOCK_UN);
    }

private:
    int fds_[2];
};

std::string waitingLine(const std::string& path, const std::string& holder, const char* what) {
    return "] waiting for " + path + ": " + holder + " holds " + what;
}

std::string givingUpLine(const std::string& path, const std::string& holder, const char* what) {
    return "] giving up on " + path + " after 10 s: " + holder + " holds " + what;
}

using std::chrono::milliseconds;

// A wait tries often however long it lasts: a lock or a lease let go
// after four seconds is had within a pause of it, and one held for good is
// given up ten seconds after the wait began. A wait that passes a second
// says once whom it waits for; a shorter one says nothing.
TEST(LockableFileTest, AWaitTriesOftenAndSaysWhomItWaitsForOnceItPassesASecond) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    // An object open beside a lease would break it.
    const auto locks = [&] {
        LockableFile file(path.c_str(), false);
        file.lock();
        file.unlock();
    };
    const auto opens = [&] { LockableFile opened(path.c_str(), true); };
    const struct {
        const char* what;
        bool lease;
        milliseconds letGo;  // 0: held for good
    } cases[] = {
        {"its lock", false, milliseconds(500)},
        {"its lock", false, milliseconds(4200)},
        {"its lock", false, milliseconds(0)},
        {"a lease on it", true, milliseconds(4200)},
        {"a lease on it", true, milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " let go after " + std::to_string(c.letGo.count()) + " ms");
        std::optional<filelockholder::FileLockHolder> lockHolder;
        std::optional<filelockholder::LeaseHolder> leaseHolder;
        filelockholder::Holder* holder = c.lease ? static_cast<filelockholder::Holder*>(
                                                       &leaseHolder.emplace(path.c_str(), 0, true))
                                                 : &lockHolder.emplace(path.c_str());
        ASSERT_TRUE(holder->holding());
        const std::string holderName = process(holder->pid());
        const milliseconds ends = c.letGo.count() > 0 ? c.letGo : milliseconds(10000);
        VirtualTime time;
        if (c.lease) {
            time.passOnWhileALeaseIsHeld(ends);
        }
        if (c.letGo.count() > 0) {
            time.at(c.letGo, [&] { holder->release(); });
        }
        const WaitOutcome outcome = waitFor(time, c.lease ? std::function<void()>(opens) : locks);
        EXPECT_GE(outcome.took, ends);
        EXPECT_LT(outcome.took, ends + milliseconds(c.letGo.count() > 0 ? 50 : 200));
        EXPECT_EQ(outcome.raised.code, c.letGo.count() > 0 ? 0 : -52008) << outcome.raised.detail;
        std::vector<std::string> lines;
        if (ends > milliseconds(1000)) {
            lines.push_back(waitingLine(path, holderName, c.what));
        }
        if (c.letGo.count() == 0) {
            lines.push_back(givingUpLine(path, holderName, c.what));
        }
        EXPECT_TRUE(linesAre(outcome.lines, lines)) << testing::PrintToString(outcome.lines);
    }
}

// Holders one after another, each for less than the ten seconds and in all
// for far more, never end the wait: another process, then a second, then a
// descriptor of this very process and then another of its, as two threads
// of one process hold the lock, each through its own. The one that then
// holds on is given up ten seconds after it took the lock, and named; a
// taker that is gone, its descriptor held on by another, is not.
TEST(LockableFileTest, AWaitIsPatientWithEachHolderInTurn) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    LockableFile file(path.c_str(), false);
    const auto locks = [&] {
        file.lock();
        file.unlock();
    };
    std::optional<filelockholder::FileLockHolder> first(std::in_place, path.c_str());
    ASSERT_TRUE(first->holding());
    const std::string firstName = process(first->pid());
    std::optional<filelockholder::FileLockHolder> second;
    OwnLocks own(path);
    std::optional<filelockholder::FileLockHolder> last;
    {
        VirtualTime time;
        time.at(milliseconds(6000), [&] {
            first.reset();
            second.emplace(path.c_str());
        });
        time.at(milliseconds(12000), [&] {
            second.reset();
            own.take(0);
        });
        time.at(milliseconds(18000), [&] { own.take(1); });
        time.at(milliseconds(24000), [&] {
            own.letGo();
            last.emplace(path.c_str());
        });
        const WaitOutcome outcome = waitFor(time, locks);
        ASSERT_TRUE(last && last->holding());
        // Ten seconds after it took the lock, and within the second a wait
        // takes to see that.
        EXPECT_GE(outcome.took, milliseconds(34000));
        EXPECT_LT(outcome.took, milliseconds(35100));
        EXPECT_EQ(outcome.raised.code, -52008);
        EXPECT_TRUE(linesAre(outcome.lines, {waitingLine(path, firstName, "its lock"),
                                             givingUpLine(path, process(last->pid()), "its lock")}))
            << testing::PrintToString(outcome.lines);
    }
    last.reset();

    configtest::PassedOnLock passedOn(path);
    ASSERT_TRUE(passedOn.holding());
    VirtualTime time;
    const WaitOutcome outcome = waitFor(time, locks);
    EXPECT_EQ(outcome.raised.code, -52008);
    EXPECT_TRUE(linesAre(outcome.lines, {waitingLine(path, "another process", "its lock"),
                                         givingUpLine(path, "another process", "its lock")}))
        << testing::PrintToString(outcome.lines);
    EXPECT_EQ(testing::PrintToString(outcome.lines).find(std::to_string(passedOn.taker())), std::string::npos);
}

// Holders that hand the lock on among themselves, each well within the ten
// seconds, as this process's own threads may, each through a descriptor of
// its own, keep a wait no longer than a minute in all, counted from the
// open; the line names the last.
TEST(LockableFileTest, HoldersThatKeepHandingTheLockOnEndTheWaitAfterAMinute) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    OwnLocks own(path);
    own.take(0);
    VirtualTime time;
    LockableFile file(path.c_str(), false);
    for (int second = 5; second < 120; second += 5) {
        time.at(milliseconds(second * 1000), [&own, second] { own.take((second / 5) % 2); });
    }
    const WaitOutcome outcome = waitFor(time, [&] {
        file.lock();
        file.unlock();
    });
    EXPECT_GE(outcome.took, milliseconds(60000));
    EXPECT_LT(outcome.took, milliseconds(61100));
    EXPECT_EQ(outcome.raised.code, -52008);
    ASSERT_EQ(outcome.lines.size(), 2u) << testing::PrintToString(outcome.lines);
    EXPECT_NE(outcome.lines[1].find("] giving up on " + path + " after 60 s: its holders kept handing its lock on, "
                                    "process " + std::to_string(getpid()) + " holding it last"),
              std::string::npos)
        << outcome.lines[1];
}

// Another process that holds the file's lock through one of two
// descriptors of its own, and hands it to the other when told, as another
// user's program may.
class HandingProcess {
public:
    explicit HandingProcess(const std::string& path) {
        int control[2];
        int replies[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(control[1]);
            close(replies[0]);
            const int fds[2] = {open(path.c_str(), O_RDONLY | O_CLOEXEC), open(path.c_str(), O_RDONLY | O_CLOEXEC)};
            int holding = 0;
            char reply = fds[0] >= 0 && fds[1] >= 0 && flock(fds[0], LOCK_EX) == 0 ? 'L' : 'F';
            for (char told = 0; ::write(replies[1], &reply, 1) == 1 && ::read(control[0], &told, 1) == 1 && told == 'H';) {
                flock(fds[holding], LOCK_UN);
                holding = 1 - holding;
                reply = flock(fds[holding], LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
            }
            _exit(0);
        }
        close(control[0]);
        close(replies[1]);
        control_ = control[1];
        replies_ = replies[0];
        holding_ = pid_ > 0 && replied();
    }
    ~HandingProcess() {
        close(control_);
        close(replies_);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    HandingProcess(const HandingProcess&) = delete;
    HandingProcess& operator=(const HandingProcess&) = delete;

    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // Hands the lock to its other descriptor, and returns once it holds it.
    void hand() {
        const char told = 'H';
        EXPECT_TRUE(::write(control_, &told, 1) == 1 && replied());
    }

private:
    bool replied() {
        char reply = 0;
        return ::read(replies_, &reply, 1) == 1 && reply == 'L';
    }

    pid_t pid_ = -1;
    int control_ = -1;
    int replies_ = -1;
    bool holding_ = false;
};

// Another process is one holder, whichever of its descriptors it holds the
// file through: one that hands the lock between two of its own, each well
// within the ten seconds, is given up ten seconds after it took it, and
// named, not waited for the whole minute.
TEST(LockableFileTest, AnotherProcessThatHandsTheLockBetweenItsDescriptorsIsOneHolder) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    LockableFile file(path.c_str(), false);
    HandingProcess other(path);
    ASSERT_TRUE(other.holding());
    VirtualTime time;
    for (int second = 3; second < 120; second += 3) {
        time.at(milliseconds(second * 1000), [&other] { other.hand(); });
    }
    const WaitOutcome outcome = waitFor(time, [&] {
        file.lock();
        file.unlock();
    });
    EXPECT_GE(outcome.took, milliseconds(10000));
    EXPECT_LT(outcome.took, milliseconds(11100));
    EXPECT_EQ(outcome.raised.code, -52008);
    EXPECT_TRUE(linesAre(outcome.lines, {waitingLine(path, process(other.pid()), "its lock"),
                                         givingUpLine(path, process(other.pid()), "its lock")}))
        << testing::PrintToString(outcome.lines);
}

// An open's wait for a lease and its wait for the lock are one wait: one
// line says whom it waits for, and its minute is counted from the open's
// first try. A lease held nine seconds, then holders that hand the lock
// on, end the open a minute after it began; a holder that then holds on
// for good, ten seconds after it took the lock.
TEST(LockableFileTest, AnOpensWaitsForALeaseAndForTheLockAreOneWait) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    for (const bool handedOn : {true, false}) {
        SCOPED_TRACE(handedOn ? "the lock handed on" : "the lock held for good");
        OwnLocks own(path);
        filelockholder::LeaseHolder lease(path.c_str(), 0, true);
        ASSERT_TRUE(lease.holding());
        const std::string leaseHolder = process(lease.pid());
        VirtualTime time;
        time.passOnWhileALeaseIsHeld(milliseconds(9000));
        time.at(milliseconds(9000), [&] {
            lease.release();
            own.take(0);
        });
        for (int second = 14; handedOn && second < 120; second += 5) {
            time.at(milliseconds(second * 1000), [&own, second] { own.take((second / 5) % 2); });
        }
        const WaitOutcome outcome = waitFor(time, [&] {
            LockableFile file(path.c_str(), false);
            file.lock();
            file.unlock();
        });
        const milliseconds ends = handedOn ? milliseconds(60000) : milliseconds(19000);
        EXPECT_GE(outcome.took, ends);
        EXPECT_LT(outcome.took, ends + milliseconds(1100));
        EXPECT_EQ(outcome.raised.code, -52008);
        const std::string last =
            handedOn ? "] giving up on " + path + " after 60 s: its holders kept handing its lock on, " +
                           process(getpid()) + " holding it last"
                     : givingUpLine(path, process(getpid()), "its lock");
        EXPECT_TRUE(linesAre(outcome.lines, {waitingLine(path, leaseHolder, "a lease on it"), last}))
            << testing::PrintToString(outcome.lines);
        own.letGo();
    }
}

// A regular file whose size the kernel holds to its seals: the lockable
// file reaches it through a link in the folder, where its pending copy is
// an ordinary file.
class SealedFile {
public:
    SealedFile(const TempDir& dir, const std::string& content, unsigned seals)
        : fd_(memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC)), path_(dir.file("sealed.config")) {
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(fcntl(fd_, F_ADD_SEALS, seals), 0);
        fs::create_symlink("/proc/self/fd/" + std::to_string(fd_), path_);
    }
    ~SealedFile() { close(fd_); }
    SealedFile(const SealedFile&) = delete;
    SealedFile& operator=(const SealedFile&) = delete;

    const std::string& path() const { return path_; }
    std::string content() const { return contentOf(path_); }

private:
    int fd_;
    std::string path_;
};

// Whether the one debug line tells that the save of the path was not made,
// with the comment and the system error.
bool toldNotSaved(const std::vector<std::string>& lines, const std::string& path, const char* comment, int error) {
    return lines.size() == 1 && lines[0].find("] not saving " + path + ": " + comment + ": " + std::strerror(error)) !=
                                    std::string::npos;
}

// Files whose reads or writes the system refuses. A write whose file fails
// puts the old text back, and is then not made: it tells why in a debug
// line and leaves no text in its pending copy. A read fails with its
// comment and the system error.
TEST(LockableFileTest, ReadAndWriteFailuresCarryTheirCommentAndTheSystemError) {
    const std::string old = "{\"old\":1}";
    const std::string longer(5000, 'x');
    const struct {
        const char* name;
        unsigned seals;
        std::string text;
        const char* comment;
    } cases[] = {
        {"byte not written", F_SEAL_GROW, longer, "Failed to write file"},
        {"truncation refused", F_SEAL_SHRINK, "{}", "Failed to truncate file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const SealedFile sealed(dir, old, c.seals);
        LockableFile file(sealed.path().c_str(), false);
        configtest::LineCapture capture;
        bool written = true;
        const Raised raised = raisedBy([&] { written = file.write(c.text.data(), c.text.data() + c.text.size()); });
        EXPECT_EQ(raised.code, 0) << raised.detail;
        EXPECT_FALSE(written);
        EXPECT_TRUE(toldNotSaved(configtest::LineCapture::lines(), sealed.path(), c.comment, EPERM))
            << testing::PrintToString(configtest::LineCapture::lines());
        EXPECT_EQ(sealed.content(), old);
        EXPECT_EQ(contentOf(sealed.path() + ".new"), "");
    }

    LockableFile file("/proc/self/mem", false);
    const Raised raised = raisedBy([&] {
        std::string content;
        file.read(content);
    });
    EXPECT_EQ(raised.code, -52012);
    EXPECT_EQ(raised.detail, block("nQXKORES100::tStatus::kEndOfData", comment("Failed to read file"), errnoDetail(EIO)));
}

// A full disk as the process sees it: files cannot grow past the limit.
// The write is not made, and the file stays as it was.
TEST(LockableFileTest, AWriteTheDiskCannotHoldIsNotMadeAndLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    const std::string old(6000, 'o');
    putContent(path, old);
    std::string lines;
    const int status = inChild(
        [&](int reportFd) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 3;
            }
            LockableFile file(path.c_str(), false);
            file.lock();
            const std::string text(10000, 'n');
            configtest::LineCapture capture;
            bool written = true;
            const Raised raised = raisedBy([&] { written = file.write(text.data(), text.data() + text.size()); });
            file.unlock();
            report(reportFd, testing::PrintToString(configtest::LineCapture::lines()));
            if (raised.code != 0 || written) {
                return 4;
            }
            return toldNotSaved(configtest::LineCapture::lines(), path, "Failed to write file", EFBIG) ? 0 : 5;
        },
        &lines);
    EXPECT_EQ(status, 0) << "3: setrlimit failed, 4: failed or written, 5: no such line: " << lines;
    EXPECT_EQ(contentOf(path), old);
    EXPECT_EQ(contentOf(path + ".new"), "");
}

// No load would read a text past 64 MiB: such a write is not made.
TEST(LockableFileTest, AWriteLargerThanALoadReadsIsNotMade) {
    constexpr std::size_t kLimit = std::size_t{64} * 1024 * 1024;
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    LockableFile file(path.c_str(), false);
    file.lock();
    const std::string text(kLimit + 1, 'n');
    configtest::LineCapture capture;
    EXPECT_FALSE(file.write(text.data(), text.data() + text.size()));
    EXPECT_TRUE(toldNotSaved(configtest::LineCapture::lines(), path, "The text is larger than a load reads", EFBIG))
        << testing::PrintToString(configtest::LineCapture::lines());
    EXPECT_EQ(contentOf(path), "{}");
    EXPECT_TRUE(file.write(text.data(), text.data() + kLimit));
    file.unlock();
    EXPECT_EQ(contentOf(path).size(), kLimit);
}

// A write rewrites the file in place (other processes lock that very file)
// and empties its pending copy once done; a load puts back what a write
// cut short left whole, in place too, and empties the copy.
TEST(LockableFileTest, AWriteKeepsTheFileAndEmptiesItsPendingCopy) {
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    const std::string pendingPath = path + ".new";
    LockableFile file(path.c_str(), true);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    file.lock();
    const std::string text(5000, 'x');
    EXPECT_TRUE(file.write(text.data(), text.data() + text.size()));
    file.unlock();

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(contentOf(path), text);
    EXPECT_TRUE(fs::exists(pendingPath));
    EXPECT_EQ(contentOf(pendingPath), "");

    putContent(pendingPath, qxjsonconfig::encodePendingCopy(text, "{}"));
    file.lock();
    file.finishInterruptedWrite([](const std::string& t) { return t == "{}"; });
    file.unlock();
    EXPECT_EQ(contentOf(path), "{}");
    EXPECT_EQ(contentOf(pendingPath), "");
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// The copy has the file's owner, group and mode whatever the umask; one
// made by another user beside a file every user may read and write is for
// every user too. A write that cannot have such a copy is not made.
TEST(LockableFileTest, APendingCopyLetsInWhomTheFileLetsIn) {
    constexpr gid_t kGroup = 100;
    constexpr uid_t kNobody = 65534;
    const struct {
        const char* what;
        mode_t fileMode;
        uid_t writer;
        bool written;
        uid_t copyOwner;
        gid_t copyGroup;
        mode_t copyMode;
    } cases[] = {
        {"the owner", 0640, 0, true, 0, kGroup, 0640},
        {"the owner, of a file for everyone", 0666, 0, true, 0, kGroup, 0666},
        {"another user, of a file for everyone", 0666, kNobody, true, kNobody, kNobody, 0666},
        // Through other bits, the copy would let in the group the file
        // keeps out.
        {"another user, of a file its group may only read", 0646, kNobody, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        const std::string path = dir.file("tamsa.config");
        putContent(path, "{\"old\":1}");
        ASSERT_EQ(chown(path.c_str(), 0, kGroup), 0);
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        const int status = inChild([&](int) {
            if (setgroups(0, nullptr) != 0 || setgid(c.writer) != 0 || setuid(c.writer) != 0) {
                return 3;
            }
            umask(077);
            LockableFile file(path.c_str(), false);
            file.lock();
            const bool written = file.write("{}", "{}" + 2);
            file.unlock();
            return written == c.written ? 0 : 4;
        });
        EXPECT_EQ(status, 0) << "3: setuid failed, 4: written or not";
        EXPECT_EQ(contentOf(path), c.written ? "{}" : "{\"old\":1}");
        struct stat copy {};
        ASSERT_EQ(lstat((path + ".new").c_str(), &copy) == 0, c.written);
        if (c.written) {
            EXPECT_EQ(copy.st_mode & 07777, c.copyMode);
            EXPECT_EQ(copy.st_uid, c.copyOwner);
            EXPECT_EQ(copy.st_gid, c.copyGroup);
            EXPECT_EQ(copy.st_size, 0);
        }
    }
}

// Another process puts something at the copy's name right before the new
// copy gets it, or takes what was there away and then puts something
// back: the copy is put in place all the same, in exchange for what is
// there, which is never opened. What may hold someone's text stays aside,
// whole; anything else goes. The write is made, and no one else's file
// changes.
TEST(LockableFileTest, WhatIsPutAtTheCopysNameMeanwhileIsExchangedForTheCopy) {
    const std::string theirs = "someone else's";
    const auto fileWith = [](const std::string& content) {
        return [content](const std::string& name) {
            putContent(name, content);
            ASSERT_EQ(chmod(name.c_str(), 0600), 0);
        };
    };
    const auto leave = [](const std::string&) {};
    const auto takeAway = [](const std::string& name) { ASSERT_EQ(std::remove(name.c_str()), 0); };
    // In one step, as a rename over it does: the name is never free.
    const auto replaceWith = [](const std::string& content) {
        return [content](const std::string& name) {
            const std::string made = name + ".theirs";
            putContent(made, content);
            ASSERT_EQ(chmod(made.c_str(), 0600), 0);
            ASSERT_EQ(std::rename(made.c_str(), name.c_str()), 0);
        };
    };
    const struct {
        const char* what;
        bool copyThere;  // one that does not fit: the write replaces it
        std::vector<std::function<void(const std::string&)>> meanwhile;
        fs::file_type keptAside;  // none: nothing stays
        std::string content;      // of a file kept aside
    } cases[] = {
        {"a file with bytes", false, {fileWith(theirs)}, fs::file_type::regular, theirs},
        {"a file of one byte", false, {fileWith("x")}, fs::file_type::regular, "x"},
        {"an empty file", false, {fileWith("")}, fs::file_type::none, ""},
        {"a link to another file", false,
         {[](const std::string& name) { fs::create_symlink(fs::path(name).parent_path() / "other", name); }},
         fs::file_type::none, ""},
        {"a folder", false, {[](const std::string& name) { fs::create_directory(name); }}, fs::file_type::directory,
         ""},
        {"the copy that was there taken away, then a file put back", true, {leave, takeAway, fileWith(theirs)},
         fs::file_type::regular, theirs},
        // Judged as what holds the name before the exchange, it would go.
        {"the empty copy that was there replaced by a file with bytes right before the exchange", true,
         {leave, replaceWith(theirs)}, fs::file_type::regular, theirs},
    };
    const auto ownersAlone = fs::perms::owner_read | fs::perms::owner_write;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("tamsa.config");
        const std::string other = dir.file("other");
        putContent(path, "{\"old\":1}");
        putContent(other, theirs);
        ASSERT_EQ(chmod(other.c_str(), 0600), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        if (c.copyThere) {
            putContent(path + ".new", "");
            ASSERT_EQ(chmod((path + ".new").c_str(), 0600), 0);
        }
        const std::string text(5000, 'z');
        LockableFile file(path.c_str(), false);
        file.lock();
        beforeCopyRenames = c.meanwhile;
        bool written = false;
        const Raised raised = raisedBy([&] { written = file.write(text.data(), text.data() + text.size()); });
        file.unlock();
        EXPECT_EQ(raised.code, 0) << raised.detail;
        EXPECT_TRUE(beforeCopyRenames.empty()) << "the copy got its name before all was done";
        beforeCopyRenames.clear();
        EXPECT_TRUE(written);
        EXPECT_EQ(contentOf(path), text);
        EXPECT_EQ(contentOf(path + ".new"), "");
        EXPECT_EQ(accessOf(path + ".new"), accessOf(path));
        EXPECT_EQ(contentOf(other), theirs);
        EXPECT_EQ(fs::status(other).permissions(), ownersAlone);
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != path && entry.path() != path + ".new" && entry.path() != other) {
                aside.push_back(entry.path().string());
            }
        }
        if (c.keptAside == fs::file_type::none) {
            EXPECT_TRUE(aside.empty()) << testing::PrintToString(aside);
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << testing::PrintToString(aside);
        EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.keptAside);
        if (c.keptAside == fs::file_type::regular) {
            EXPECT_EQ(contentOf(aside[0]), c.content);
            EXPECT_EQ(fs::status(aside[0]).permissions(), ownersAlone);
        }
    }
}

// The shared file may be writable by every user while its folder is not:
// such a user writes through the copy that is there, and without one its
// write is not made.
TEST(LockableFileTest, AUserWhoMayNotCreateFilesInTheFolderWritesOnlyThroughACopyThatIsThere) {
    for (const bool withCopy : {false, true}) {
        SCOPED_TRACE(withCopy ? "a copy is there" : "no copy");
        TempDir dir;
        const std::string path = dir.file("tamsa.config");
        putContent(path, "{\"old\":1}");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        if (withCopy) {
            putContent(path + ".new", "");
            ASSERT_EQ(chmod((path + ".new").c_str(), 0666), 0);
        }
        // Root may create files anywhere: its child drops to nobody, for
        // whom the folder is read-only; anyone else gets a read-only folder.
        ASSERT_EQ(chmod(dir.path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
        const std::string text(5000, 'y');

        std::string detail;
        const int status = inChild(
            [&](int reportFd) {
                if (geteuid() == 0 && setuid(65534) != 0) {
                    return 3;
                }
                bool written = false;
                const Raised raised = raisedBy([&] {
                    LockableFile file(path.c_str(), false);
                    file.lock();
                    written = file.write(text.data(), text.data() + text.size());
                    file.unlock();
                });
                report(reportFd, raised.detail);
                return raised.code != 0 ? 4 : written == withCopy ? 0 : 5;
            },
            &detail);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(status, 0) << "3: setuid failed, 4: the write failed: " << detail << ", 5: written or not";
        EXPECT_EQ(contentOf(path), withCopy ? text : "{\"old\":1}");
        EXPECT_EQ(fs::exists(path + ".new"), withCopy);
        EXPECT_EQ(contentOf(path + ".new"), "");
    }
}

// Only regular files are opened: a FIFO would block the first read for
// ever, a device may never end. They fail at once, without retries, each
// with a debug line that names the path and says what is there, told once
// a process while it stays there.
TEST(LockableFileTest, APathThatIsNotARegularFileFailsAtOnceWithItsPath) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.config");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string linkToZero = dir.file("zero.config");
    fs::create_symlink("/dev/zero", linkToZero);
    const std::string socketPath = dir.file("socket.config");
    const int listening = configtest::bindSocketAt(socketPath);
    ASSERT_GE(listening, 0);
    const std::string folder = dir.file("folder.config");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (const std::string& path : {fifo, linkToZero, std::string("/dev/zero"), socketPath, folder}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(path + (create ? " created" : ""));
            sleepCalls = 0;
            configtest::LineCapture capture;
            const Raised raised = raisedBy([&] { LockableFile file(path.c_str(), create); });
            EXPECT_EQ(raised.code, -52006);
            EXPECT_EQ(raised.detail, block("nQXKORES100::tStatus::kResourceNotFound",
                                           comment("Failed to open file") + "," + pathItem(path), ""));
            EXPECT_EQ(sleepCalls, 0);
            std::vector<std::string> told;
            if (!create) {
                told.push_back("] not opening " + path + ": it is not a regular file");
            }
            EXPECT_TRUE(linesAre(configtest::LineCapture::lines(), told))
                << testing::PrintToString(configtest::LineCapture::lines());
        }
    }
    close(listening);
    // A pending copy that is not a regular file is no copy to trust, nor a
    // reason to fail.
    TempDir other;
    const std::string path = other.file("tamsa.config");
    ASSERT_EQ(mkfifo((path + ".new").c_str(), 0666), 0);
    LockableFile file(path.c_str(), true);
    bool judged = false;
    const Raised raised = raisedBy([&] {
        file.finishInterruptedWrite([&](const std::string&) { return judged = true; });
    });
    EXPECT_EQ(raised.code, 0) << raised.detail;
    EXPECT_FALSE(judged);
    EXPECT_EQ(contentOf(path), "");
}

// A link is followed only where root or this process's own user made it:
// from the file's folder on, every link met on the way to the file is
// judged, whether it names the file, another link or a folder. Another
// user's link fails at once, as a path that is no regular file, and a
// debug line names the path and the link's owner; root's lead to the file.
TEST(LockableFileTest, ALinkOfAnotherUsersIsNotFollowed) {
    constexpr uid_t kOther = 65534;
    TempDir dir;
    const std::string target = dir.file("target");
    const std::string text = "{\"mine\":1}";
    putContent(target, text);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const auto linkOf = [&](const std::string& to, const char* name, uid_t owner) {
        const std::string link = dir.file(name);
        fs::create_symlink(to, link);
        EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
        return link;
    };
    const std::string theirs = linkOf("target", "theirs", kOther);
    const std::string theirFolder = linkOf(".", "their-folder", kOther);
    const std::string rootsFolder = linkOf(".", "roots-folder", 0);
    const struct {
        const char* what;
        std::string path;
        bool followed;
    } cases[] = {
        {"root's link to the file", linkOf("target", "a.config", 0), true},
        {"root's absolute link to the file", linkOf(target, "b.config", 0), true},
        {"root's link through a folder link of root's", linkOf("roots-folder/target", "c.config", 0), true},
        {"another user's link to the file", linkOf("target", "d.config", kOther), false},
        {"root's link to another user's link", linkOf("theirs", "e.config", 0), false},
        {"root's link through another user's folder link", linkOf("their-folder/target", "f.config", 0), false},
    };
    for (const auto& c : cases) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (create ? ", created" : ""));
            sleepCalls = 0;
            configtest::LineCapture capture;
            std::string content;
            const Raised raised = raisedBy([&] {
                LockableFile file(c.path.c_str(), create);
                file.read(content);
            });
            bool told = false;
            for (const std::string& line : configtest::LineCapture::lines()) {
                told = told || line.find("] not opening " + c.path + ": it leads through a link of user " +
                                         std::to_string(kOther) + ", who is neither root nor this process's user") !=
                                   std::string::npos;
            }
            if (c.followed) {
                EXPECT_EQ(raised.code, 0) << raised.detail;
                EXPECT_EQ(content, text);
                EXPECT_FALSE(told);
            } else {
                EXPECT_EQ(raised.code, -52006);
                EXPECT_EQ(raised.detail, block("nQXKORES100::tStatus::kResourceNotFound",
                                               comment("Failed to open file") + "," + pathItem(c.path), ""));
                EXPECT_EQ(sleepCalls, 0);
                // Told once a process while the link stays as it is.
                EXPECT_EQ(told, !create) << testing::PrintToString(configtest::LineCapture::lines());
            }
            EXPECT_TRUE(fs::is_symlink(c.path));
            EXPECT_EQ(contentOf(target), text);
        }
    }
}

// What a killed maker leaves beside the file: its aside, empty. An open of
// root or of the file's owner removes the empty regular asides of its own
// user, of the file and of its copy, once they are older than a minute,
// which no live maker keeps one; an aside with bytes (what was moved out
// of the copy's way), another user's, a folder, a link and a younger one
// stay. The open of a user who is neither removes none.
TEST(LockableFileTest, AnOpenOfRootOrTheFilesOwnerRemovesTheEmptyAsidesItsUserLeft) {
    constexpr uid_t kUser = 65534;
    constexpr uid_t kOther = 1000;
    const struct {
        const char* what;
        uid_t opener;
        uid_t fileOwner;
        bool removes;
    } openers[] = {
        {"root", 0, kOther, true},
        {"the file's owner", kUser, kUser, true},
        {"a user who is neither", kUser, kOther, false},
    };
    for (const auto& o : openers) {
        SCOPED_TRACE(o.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        const std::string path = dir.file("tamsa.config");
        putContent(path, "{}");
        ASSERT_EQ(chown(path.c_str(), o.fileOwner, o.fileOwner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        const auto make = [&](const std::string& name, const std::string& content, uid_t owner) {
            putContent(name, content);
            EXPECT_EQ(chown(name.c_str(), owner, owner), 0);
            return name;
        };
        const std::vector<std::string> left = {
            make(path + ".aside-7-1f-0", "", o.opener),
            make(path + ".new.aside-7-2f-1", "", o.opener),
        };
        std::vector<std::string> kept = {
            make(path + ".new.aside-8-1f-0", "someone's text", o.opener),
            make(path + ".aside-9-1f-0", "", o.opener == 0 ? kOther : 0),
            make(path + ".other", "", o.opener),
            make(dir.file("tamsa.confi.aside-1-1-0"), "", o.opener),
        };
        fs::create_directory(path + ".new.aside-10-1f-0");
        kept.push_back(path + ".new.aside-10-1f-0");
        fs::create_symlink(left[0], path + ".aside-11-1f-0");
        EXPECT_EQ(lchown((path + ".aside-11-1f-0").c_str(), o.opener, o.opener), 0);
        kept.push_back(path + ".aside-11-1f-0");

        for (const time_t ahead : {30, 90}) {
            SCOPED_TRACE(std::to_string(ahead) + " s later");
            const int status = inChild([&](int) {
                if (o.opener != 0 && (setgid(o.opener) != 0 || setuid(o.opener) != 0)) {
                    return 3;
                }
                fileseams::clockAhead = ahead;
                LockableFile file(path.c_str(), false);
                file.lock();
                file.finishInterruptedWrite([](const std::string&) { return true; });
                file.unlock();
                return 0;
            });
            ASSERT_EQ(status, 0) << "3: setuid failed";
            for (const std::string& name : left) {
                EXPECT_EQ(fs::exists(fs::symlink_status(name)), ahead < 60 || !o.removes) << name;
            }
            for (const std::string& name : kept) {
                EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
            }
        }
        EXPECT_EQ(contentOf(kept[0]), "someone's text");
    }
}

// The position of the one descriptor this process has on the path.
long positionOf(const std::string& path) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptorOf(path)));
    std::string name;
    long position = -1;
    info >> name >> position;
    return name == "pos:" ? position : -1;
}

// A copy holds two texts: one of a file larger than half the limit is put
// back, and only a copy past what two texts of the limit make is too large.
TEST(LockableFileTest, ACopyOfALargeFileIsPutBack) {
    constexpr std::size_t kLargest = std::size_t{64} * 1024 * 1024;
    {
        TempDir dir;
        const std::string path = dir.file("tamsa.config");
        const std::string old(kLargest / 2 + 1, 'o');
        const std::string text(kLargest / 2 + 1, 'n');
        putContent(path, old);
        putContent(path + ".new", qxjsonconfig::encodePendingCopy(old, text));
        LockableFile file(path.c_str(), false);
        file.lock();
        const auto unfinished = file.finishInterruptedWrite([&](const std::string& t) { return t == text; });
        file.unlock();
        EXPECT_FALSE(unfinished.has_value());
        EXPECT_TRUE(contentOf(path) == text);
        EXPECT_EQ(contentOf(path + ".new"), "");
    }
    TempDir dir;
    const std::string path = dir.file("tamsa.config");
    putContent(path, "{}");
    putContent(path + ".new", "");
    ASSERT_EQ(truncate((path + ".new").c_str(), static_cast<off_t>(qxjsonconfig::pendingCopyLimit(kLargest) + 1)), 0);
    LockableFile file(path.c_str(), false);
    bool judged = false;
    // The file's own text is judged too: it loads, so the copy goes.
    file.finishInterruptedWrite([&](const std::string& t) {
        judged = judged || t != "{}";
        return true;
    });
    EXPECT_FALSE(judged);
    EXPECT_EQ(contentOf(path), "{}");
    EXPECT_EQ(fs::file_size(path + ".new"), 0u);
}

// A file that tells a size past the limit is one no load takes, told
// before any byte is read; a failure to read is another matter.
TEST(LockableFileTest, AFileLongerThan64MiBIsNoneALoadTakes) {
    TempDir dir;
    const std::string path = dir.file("large");
    constexpr off_t kLimit = off_t{64} * 1024 * 1024;
    static_assert(LockableFile::kMostLoaded == static_cast<std::size_t>(kLimit));
    putContent(path, "");
    ASSERT_EQ(truncate(path.c_str(), kLimit), 0);
    std::string content;
    {
        LockableFile file(path.c_str(), false);
        EXPECT_TRUE(file.read(content));
        EXPECT_EQ(content.size(), static_cast<std::size_t>(kLimit));
    }
    for (const off_t size : {kLimit + 1, off_t{100'000'000}}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        LockableFile file(path.c_str(), false);
        content = "kept";
        EXPECT_FALSE(file.read(content));
        EXPECT_EQ(content, "");
        EXPECT_EQ(positionOf(path), 0);
    }
}

}  // namespace
