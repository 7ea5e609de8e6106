// What a child made with fork() keeps of the descriptors that the process
// opened through the configuration folder's door (FolderFile, and through
// it LockableFile and the files made aside).
//
// The window of an open that begins while another thread's fork is under
// way: a fork handler of the test's, which runs after the library's prepare,
// lets the open begin and holds the fork until the C library's open has
// returned; the fork then returns before the door registers the
// descriptor. The door's descriptor must then be one of a description of
// its own, which the parent locks and no child shares.
//
// Each child here makes system calls only: it is forked beside threads of
// the test, which may hold a lock of the allocator's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FlagWait.h"
#include "config/FolderFile.h"
#include "config/LockableFile.h"
#include "support/FilesKeptFromChildren.h"
#include "support/ProcessFork.h"

using qxdynlib::FilesKeptFromChildren;
using qxjsonconfig::FolderFile;

namespace {

// The next open of `path`, on whichever thread, is held just after the C
// library's open has returned, until told to go on.
struct HeldOpen {
    std::atomic<const char*> path{nullptr};
    std::atomic<bool> reached{false};
    std::atomic<bool> goOn{false};
    std::atomic<int> fd{-1};
};
HeldOpen heldOpen;

}  // namespace

extern "C" int __real_open(const char* path, int flags, ...);

namespace {

int heldOrNot(const char* path, int flags, int mode) {
    const char* held = heldOpen.path.load();
    if (held == nullptr || std::strcmp(path, held) != 0 || !heldOpen.path.compare_exchange_strong(held, nullptr)) {
        return __real_open(path, flags, mode);
    }
    const int fd = __real_open(path, flags, mode);
    heldOpen.fd = fd;
    heldOpen.reached = true;
    flagwait::waitFor(heldOpen.goOn);
    return fd;
}

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
    int mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    return heldOrNot(path, flags, mode);
}

// What a build with _FORTIFY_SOURCE calls for an open without a mode.
extern "C" int __wrap___open_2(const char* path, int flags) { return heldOrNot(path, flags, 0); }

namespace {

// Set for the next fork: the test's prepare handler lets the open begin,
// then returns once its C library's open has returned.
std::atomic<bool> holdTheNextFork{false};
std::atomic<bool> openMayBegin{false};
// Where set, the open goes on as soon as the fork's handler returns, while
// the fork is still under way, rather than once the fork has returned.
std::atomic<bool> goOnBeforeTheForkReturns{false};

// Where set, the next fork's handler opens it itself: the file and its
// descriptor, or why not.
std::atomic<const char*> openInTheHandler{nullptr};
struct OpenedInTheHandler {
    int fd = -1;
    std::string whyNot;
};
OpenedInTheHandler openedInTheHandler;

void heldUntilTheOpenReturned() {
    if (const char* path = openInTheHandler.exchange(nullptr); path != nullptr) {
        FolderFile file(path, FolderFile::Access::readWrite);
        openedInTheHandler.whyNot = file.isOpen() ? "" : file.whyNotOpen();
        openedInTheHandler.fd = file.release();
    }
    if (!holdTheNextFork.exchange(false)) {
        return;
    }
    openMayBegin = true;
    flagwait::waitFor(heldOpen.reached);
    if (goOnBeforeTheForkReturns) {
        heldOpen.goOn = true;
    }
}

// Registered between the library's two registrations, as a program's
// handler registered after the library's load and before its first call:
// its prepare runs after the library's.
[[maybe_unused]] const bool registered = [] {
    qxdynlib::ProcessFork::hold(qxdynlib::ProcessFork::Lock::folderFiles, FilesKeptFromChildren::forkHandlers());
    pthread_atfork(heldUntilTheOpenReturned, nullptr, nullptr);
    qxdynlib::ProcessFork::registerHandlers();
    return true;
}();

class Folder {
public:
    Folder() {
        char name[] = "/tmp/files-kept-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~Folder() {
        if (!path_.empty()) {
            (void)!std::system(("rm -rf '" + path_ + "'").c_str());
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // A file of the folder holding the text.
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = path_ + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
        return path;
    }

private:
    std::string path_;
};

// What the child found of the descriptor that the held open gave.
enum ChildSaw : int {
    kNamesTheFile = 1,
    kHoldsTheLock = 2,
    kClosedOnExec = 4,
};

struct Window {
    bool opened = false;
    std::string whyNot;
    int childStatus = -1;  // as waitpid tells it
};

// A thread opens the path through the door while the main thread's fork is
// under way: the open begins after the library's prepare, and its
// descriptor exists before the fork's copy of the process is made. Once
// the fork has returned and the open has ended, the parent takes the
// file's exclusive lock through the door's descriptor, and the child looks
// at the descriptor it got: it ends with the ChildSaw bits.
Window openDuringAFork(const std::string& path, bool goOnBeforeReturn) {
    Window window;
    heldOpen.reached = false;
    heldOpen.goOn = false;
    heldOpen.fd = -1;
    heldOpen.path = path.c_str();
    openMayBegin = false;
    goOnBeforeTheForkReturns = goOnBeforeReturn;
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::thread opener([&] {
        flagwait::waitFor(openMayBegin);
        FolderFile file(path, FolderFile::Access::readWrite);
        window.opened = file.isOpen();
        if (!window.opened) {
            window.whyNot = file.whyNotOpen();
        } else if (flock(file.fd(), LOCK_EX) != 0) {
            window.opened = false;
            window.whyNot = "flock failed";
        }
        locked = true;
        flagwait::waitFor(done);
    });
    int word[2];
    if (pipe2(word, O_CLOEXEC) != 0) {
        done = true;
        opener.join();
        return window;
    }
    holdTheNextFork = true;
    const pid_t child = fork();
    if (child == 0) {
        char any = 0;
        if (read(word[0], &any, 1) != 1) {
            _exit(100);
        }
        const int fd = heldOpen.fd.load();
        struct stat got {};
        struct stat file {};
        int saw = 0;
        if (fd >= 0 && fstat(fd, &got) == 0 && stat(path.c_str(), &file) == 0 && got.st_dev == file.st_dev &&
            got.st_ino == file.st_ino) {
            saw |= kNamesTheFile;
            // Granted again at once where this description holds it.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                saw |= kHoldsTheLock;
            }
        }
        const int flags = fd >= 0 ? fcntl(fd, F_GETFD) : -1;
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0) {
            saw |= kClosedOnExec;
        }
        _exit(saw);
    }
    heldOpen.goOn = true;
    flagwait::waitFor(locked);
    if (child > 0) {
        EXPECT_EQ(write(word[1], "G", 1), 1);
        EXPECT_EQ(waitpid(child, &window.childStatus, 0), child);
    }
    close(word[0]);
    close(word[1]);
    done = true;
    opener.join();
    return window;
}

TEST(FilesKeptFromChildren, AnOpenBegunWhileAForkIsUnderWayGivesADescriptionThatNoChildShares) {
    const struct {
        const char* label;
        bool goOnBeforeReturn;
    } rows[] = {
        // The fork has returned, and no fork is under way, when the door
        // registers the descriptor.
        {"the fork returned before the descriptor was registered", false},
        {"the open went on while the fork was still under way", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Folder folder;
        const std::string path = folder.file("tamsa.config", "{}");
        const Window window = openDuringAFork(path, row.goOnBeforeReturn);
        ASSERT_TRUE(window.opened) << window.whyNot;
        ASSERT_TRUE(WIFEXITED(window.childStatus)) << window.childStatus;
        const int saw = WEXITSTATUS(window.childStatus);
        EXPECT_EQ(saw & kHoldsTheLock, 0) << "the child shares the description that its parent locked";
        // What it may keep instead: a description of the file's own,
        // unlocked, closed on exec.
        if ((saw & kNamesTheFile) != 0) {
            EXPECT_NE(saw & kClosedOnExec, 0);
        }
    }
}

TEST(FilesKeptFromChildren, AnOpenInAForksOwnHandlerIsKeptAtOnceAndNamesDevNullInTheChild) {
    const Folder folder;
    const std::string path = folder.file("tamsa.config", "{}");
    struct stat devNull {};
    ASSERT_EQ(stat("/dev/null", &devNull), 0);
    openInTheHandler = path.c_str();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = openedInTheHandler.fd;
        struct stat info {};
        _exit(fd >= 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == devNull.st_rdev ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GE(openedInTheHandler.fd, 0) << openedInTheHandler.whyNot;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's descriptor names the file: " << status;
    EXPECT_EQ(FilesKeptFromChildren::close(openedInTheHandler.fd), 0);
}

// /proc of the process is an empty folder from now on, in a mount
// namespace of its own; false where the process may not make one.
bool withoutProc() {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

TEST(FilesKeptFromChildren, WithoutProcAnOpenThatCannotBeMadeAgainAfterAForkSaysWhy) {
    const Folder folder;
    const std::string path = folder.file("tamsa.config", "{}");
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t process = fork();
    if (process == 0) {
        close(report[0]);
        std::string line = "no mount namespace";
        if (withoutProc()) {
            const Window window = openDuringAFork(path, false);
            line = window.opened ? "opened" : "not opened: " + window.whyNot;
        }
        (void)!write(report[1], line.data(), line.size());
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n = 0; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(process, &status, 0), process);
    if (said == "no mount namespace") {
        GTEST_SKIP() << "this process may not make a mount namespace of its own";
    }
    std::printf("%s\n", said.c_str());
    EXPECT_NE(said.find("not opened: "), std::string::npos) << said;
    EXPECT_NE(said.find("/proc"), std::string::npos) << said;
    EXPECT_EQ(said.find("No such file or directory"), std::string::npos) << said;
}

// Raises the process's limit of descriptors to at least `wanted`; false
// where it may not.
bool roomFor(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    limit.rlim_cur = wanted;
    limit.rlim_max = std::max(limit.rlim_max, wanted);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Forks; the child runs `look`, which makes system calls only, and ends
// with what it returns.
template <class Look>
int inAChild(Look&& look) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(look());
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool namesDevNull(int fd, const struct stat& devNull) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == devNull.st_rdev;
}

bool reads(int fd, const std::string& text) {
    char buffer[64] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    return n == static_cast<ssize_t>(text.size()) && std::memcmp(buffer, text.data(), text.size()) == 0;
}

TEST(FilesKeptFromChildren, EveryDescriptorOfTheDoorNamesDevNullInAChildAndTheProgramsOwnFilesStay) {
    enum class Made { folderFile, created };
    const struct {
        const char* label;
        Made made;
        int count;
    } rows[] = {
        {"an open", Made::folderFile, 1},
        {"a new file", Made::created, 1},
        {"1,500 opens at once, more than the first room holds", Made::folderFile, 1500},
    };
    ASSERT_TRUE(roomFor(1600)) << "the process may not have 1,600 descriptors";
    struct stat devNull {};
    ASSERT_EQ(stat("/dev/null", &devNull), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Folder folder;
        const std::string path = folder.file("tamsa.config", "{}");
        std::vector<int> registered;
        for (int k = 0; k < row.count; ++k) {
            int fd = -1;
            if (row.made == Made::created) {
                fd = FolderFile::create(path + ".aside" + std::to_string(k), 0600);
            } else {
                FolderFile file(path, FolderFile::Access::readWrite);
                fd = file.release();
            }
            ASSERT_GE(fd, 0) << k << ": " << std::strerror(errno);
            registered.push_back(fd);
        }
        const std::string ownPath = folder.file("own", "the program's own");
        const int own = ::open(ownPath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own, 0);
        const int found = inAChild([&] {
            int notDevNull = 0;
            for (const int fd : registered) {
                notDevNull += namesDevNull(fd, devNull) ? 0 : 1;
            }
            return (notDevNull > 0 ? 1 : 0) | (reads(own, "the program's own") ? 0 : 2);
        });
        EXPECT_EQ(found & 1, 0) << "a descriptor of the door still names its file in the child";
        EXPECT_EQ(found & 2, 0) << "the program's own file is not its own in the child";
        EXPECT_GE(found, 0);
        close(own);
        for (const int fd : registered) {
            EXPECT_EQ(FilesKeptFromChildren::close(fd), 0);
        }
    }
}

// The lowest descriptor number free now.
int lowestFree() {
    const int probe = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (probe >= 0) {
        close(probe);
    }
    return probe;
}

TEST(FilesKeptFromChildren, AFileOfTheProgramsThatTakesTheNumberOfAClosedDescriptorIsItsOwnInAChild) {
    enum class Closed { throughTheDoor, closingThenClose, lockableFileDestroyed };
    const struct {
        const char* label;
        Closed closed;
    } rows[] = {
        {"closed through the door", Closed::throughTheDoor},
        {"let go through the door, then closed by the C library", Closed::closingThenClose},
        {"the configuration file's object destroyed", Closed::lockableFileDestroyed},
    };
    constexpr int kFiles = 8;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Folder folder;
        const std::string path = folder.file("tamsa.config", "{}");
        std::vector<int> closed;
        if (row.closed == Closed::lockableFileDestroyed) {
            closed.push_back(lowestFree());
            qxjsonconfig::LockableFile file(path.c_str(), false);
        } else {
            for (int k = 0; k < kFiles; ++k) {
                FolderFile file(path, FolderFile::Access::readWrite);
                ASSERT_TRUE(file.isOpen()) << file.whyNotOpen();
                closed.push_back(file.release());
            }
            for (const int fd : closed) {
                if (row.closed == Closed::throughTheDoor) {
                    EXPECT_EQ(FilesKeptFromChildren::close(fd), 0);
                } else {
                    FilesKeptFromChildren::closing(fd);
                    EXPECT_EQ(close(fd), 0);
                }
            }
        }
        // The program's own files, which take the lowest numbers free.
        std::vector<int> own;
        std::vector<std::string> texts;
        for (int k = 0; k < kFiles; ++k) {
            texts.push_back("own file " + std::to_string(k));
            const int fd = ::open(folder.file("own" + std::to_string(k), texts.back()).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            own.push_back(fd);
        }
        for (const int fd : closed) {
            ASSERT_NE(std::find(own.begin(), own.end(), fd), own.end()) << "no file of the program's took " << fd;
        }
        const int unread = inAChild([&] {
            int count = 0;
            for (int k = 0; k < kFiles; ++k) {
                count += reads(own[static_cast<std::size_t>(k)], texts[static_cast<std::size_t>(k)]) ? 0 : 1;
            }
            return count;
        });
        EXPECT_EQ(unread, 0) << "files of the program's read otherwise in the child";
        for (const int fd : own) {
            close(fd);
        }
    }
}

}  // namespace
