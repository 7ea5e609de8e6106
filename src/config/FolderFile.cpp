#include "config/FolderFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/ToldOnce.h"
#include "support/FilesKeptFromChildren.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

namespace {

// As many as the kernel follows on one path.
constexpr unsigned kMostLinks = 40;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The link that was not followed: its owner.
struct Refusal {
    bool refused = false;
    uid_t owner = 0;
};

bool madeByRootOrThisUser(const struct stat& link) { return link.st_uid == 0 || link.st_uid == geteuid(); }

// The parts of a path still to walk, the next one last.
void pushParts(std::vector<std::string>& pending, const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('/', begin), text.size());
        const std::string part = text.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The text of the link the descriptor holds; empty, with errno, where it
// cannot be read.
std::string linkText(int link) {
    char text[PATH_MAX];
    const ssize_t length = readlinkat(link, "", text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        errno = length < 0 ? errno : ENAMETOOLONG;
        return {};
    }
    return std::string(text, static_cast<std::size_t>(length));
}

// A descriptor of what the O_PATH descriptor names, opened as the flags say.
int reopen(int path, int flags) { return ::open(("/proc/self/fd/" + std::to_string(path)).c_str(), flags); }

// open(2) of the path with the flags, through no link of another user's:
// the descriptor, or -1 with errno; where such a link was met, -1 with
// EPERM and its owner.
int openByLinkRule(const std::string& path, int flags, Refusal& refusal) {
    const int direct = ::open(path.c_str(), flags | O_NOFOLLOW);
    if (direct >= 0 || errno != ELOOP) {
        return direct;
    }
    // The name is a link: the rest of the way is walked here, part by part.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Descriptor at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) {
        return -1;
    }
    std::vector<std::string> pending{slash == std::string::npos ? path : path.substr(slash + 1)};
    unsigned links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        if (last) {
            const int opened = openat(at.get(), part.c_str(), flags | O_NOFOLLOW);
            if (opened >= 0 || errno != ELOOP) {
                return opened;
            }
        }
        Descriptor entry(openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (entry.get() < 0 || fstat(entry.get(), &info) != 0) {
            return -1;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (last) {
                errno = ELOOP;  // a link a moment ago: changed under the walk
                return -1;
            }
            at.reset(entry.release());
            continue;
        }
        if (++links > kMostLinks) {
            errno = ELOOP;
            return -1;
        }
        if (!madeByRootOrThisUser(info)) {
            refusal = Refusal{true, info.st_uid};
            errno = EPERM;
            return -1;
        }
        struct statfs system {};
        if (fstatfs(entry.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            // A process's links to its open files and folders name no path
            // to walk, and none but that process's user may change them:
            // the kernel follows this one.
            Descriptor target(openat(at.get(), part.c_str(), O_PATH | O_CLOEXEC));
            if (target.get() < 0) {
                return -1;
            }
            if (last) {
                return reopen(target.get(), flags);
            }
            at.reset(target.release());
            continue;
        }
        const std::string text = linkText(entry.get());
        if (text.empty()) {
            return -1;
        }
        if (text.front() == '/') {
            at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.get() < 0) {
                return -1;
            }
        }
        pushParts(pending, text);
        if (pending.empty()) {
            // It leads to the folder walked so far.
            return reopen(at.get(), flags);
        }
    }
    errno = ENOENT;
    return -1;
}

constexpr int kNeverWaits = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Of what a file tells of its size: the first read's room beyond it, for a
// file that grows or tells none (a proc file tells 0).
constexpr std::size_t kReadRoom = 4096;

int openWith(const std::string& path, int flags, FolderFile::Links links, Refusal& refusal) {
    return links == FolderFile::Links::none ? ::open(path.c_str(), flags | O_NOFOLLOW)
                                            : openByLinkRule(path, flags, refusal);
}

// Of one descriptor's fdinfo, where its locks follow a few lines.
constexpr std::size_t kMostFdinfoBytes = 16 * 1024;

// The start of a file of /proc, up to the limit; empty where it cannot be
// read.
std::string procText(const std::string& path, std::size_t limit) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Whether the line of /proc/locks, or of an fdinfo after its "lock:", is a
// lock of the kind held on the file, and by whom it was taken (0 where the
// list does not tell).
// "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; a request that waits
// has "->" after its number.
bool isHeldLock(const std::string& line, const struct stat& file, const char* kind, pid_t& taker) {
    char type[16];
    char mode[16];
    char access[16];
    int pid = 0;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    unsigned long inode = 0;
    if (line.find("->") != std::string::npos ||
        std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%lu", type, mode, access, &pid, &deviceMajor,
                    &deviceMinor, &inode) != 7 ||
        std::strcmp(type, kind) != 0 || deviceMajor != major(file.st_dev) || deviceMinor != minor(file.st_dev) ||
        inode != file.st_ino) {
        return false;
    }
    taker = pid > 0 ? pid : 0;
    return true;
}

// Whether the process's descriptor holds a lock of the kind on the file.
bool holdsThrough(pid_t process, int fd, const struct stat& file, const char* kind) {
    static constexpr char kLockLine[] = "lock:\t";
    const std::string info = procText("/proc/" + std::to_string(process) + "/fdinfo/" + std::to_string(fd),
                                      kMostFdinfoBytes);
    pid_t taker = 0;
    for (std::size_t at = info.find(kLockLine); at != std::string::npos; at = info.find(kLockLine, at + 1)) {
        const std::size_t end = info.find('\n', at);
        const std::size_t from = at + sizeof kLockLine - 1;
        if (isHeldLock(info.substr(from, end == std::string::npos ? std::string::npos : end - from), file, kind,
                       taker)) {
            return true;
        }
    }
    return false;
}

// The taker of a lock of the kind on the file, as /proc/locks lists it; 0
// where it lists none.
pid_t takerOf(const struct stat& file, const char* kind) {
    const std::string list = procText("/proc/locks", kMostLockListBytes);
    std::size_t begin = 0;
    while (begin < list.size()) {
        const std::size_t end = std::min(list.find('\n', begin), list.size());
        pid_t taker = 0;
        if (isHeldLock(list.substr(begin, end - begin), file, kind, taker)) {
            return taker;
        }
        begin = end + 1;
    }
    return 0;
}

// The descriptor of the process's through which it holds a lock of the kind
// on the file; -1 where none of those looked at does, or where this process
// may not see them.
int descriptorHolding(pid_t process, const struct stat& file, const char* kind) {
    DIR* descriptors = opendir(("/proc/" + std::to_string(process) + "/fdinfo").c_str());
    if (descriptors == nullptr) {
        return -1;
    }
    int holding = -1;
    unsigned looked = 0;
    for (const dirent* entry = readdir(descriptors); entry != nullptr && holding < 0 && looked < kMostDescriptorsLookedAt;
         entry = readdir(descriptors)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        ++looked;
        const int fd = std::atoi(entry->d_name);
        if (holdsThrough(process, fd, file, kind)) {
            holding = fd;
        }
    }
    closedir(descriptors);
    return holding;
}

}  // namespace

FolderFile::FolderFile(const std::string& path, Access access, Links links) {
    using qxdynlib::FilesKeptFromChildren;
    const FilesKeptFromChildren::Forks forks = FilesKeptFromChildren::beforeOpen();
    Refusal refusal;
    int flags = (access == Access::readOnly ? O_RDONLY : O_RDWR) | kNeverWaits;
    int fd = openWith(path, flags, links, refusal);
    if (fd < 0 && access == Access::readWriteOrReadOnly && !refusal.refused && (errno == EACCES || errno == EROFS)) {
        flags = O_RDONLY | kNeverWaits;
        fd = openWith(path, flags, links, refusal);
        readOnly_ = fd >= 0;
    }
    if (refusal.refused) {
        linkRefused_ = true;
        error_ = EPERM;
        // Told once a process for each link: every pass meets it again.
        if (firstTelling("link at " + path, fileState(path.c_str()) + " " + std::to_string(refusal.owner))) {
            QXSDBG_PRINT(0x1000, "not opening %s: it leads through a link of user %u, who is neither root nor this "
                                 "process's user",
                         path.c_str(), static_cast<unsigned>(refusal.owner));
        }
        return;
    }
    // A folder refuses an open for writing, and a socket any open, before
    // its type could be seen.
    if (fd < 0 && errno != EISDIR && errno != ENXIO) {
        error_ = errno;
        return;
    }
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        notRegular_ = true;
        error_ = EINVAL;
        readOnly_ = false;
        return;
    }
    fd_ = FilesKeptFromChildren::keep(fd, forks, flags);
    if (fd_ < 0) {
        error_ = errno;
        notKept_ = true;
        readOnly_ = false;
    }
}

FolderFile::~FolderFile() {
    if (fd_ >= 0) {
        qxdynlib::FilesKeptFromChildren::close(fd_);
    }
}

int FolderFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string FolderFile::whyNotOpen() const {
    if (linkRefused_) {
        return "it leads through a link of another user's";
    }
    if (notRegular_) {
        return "it is not a regular file";
    }
    if (notKept_) {
        return qxdynlib::FilesKeptFromChildren::whyNotKept(error_);
    }
    if (error_ == EWOULDBLOCK) {
        return "another process holds a lease on it";
    }
    char buffer[256];
    return strerror_r(error_, buffer, sizeof buffer);
}

int FolderFile::readWhole(int fd, std::string& content, std::size_t limit) {
    content.clear();
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return errno;
    }
    if (info.st_size > 0 && static_cast<std::size_t>(info.st_size) > limit) {
        return EFBIG;
    }
    const std::size_t most = limit + 1;
    content.assign(std::min(most, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + kReadRoom), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) {
            if (done == most) {
                content.clear();
                return EFBIG;
            }
            content.resize(std::min(most, 2 * done));
        }
        const ssize_t n = pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            content.clear();
            return error;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) {
        content.clear();
        return EFBIG;
    }
    content.resize(done);
    return 0;
}

FolderFile::Holder FolderFile::holderNow(const struct stat& file, const char* kind, const Holder& last) {
    if (last.fd >= 0 && holdsThrough(last.taker, last.fd, file, kind)) {
        return last;
    }
    Holder holder;
    holder.taker = takerOf(file, kind);
    if (holder.taker > 0) {
        holder.fd = descriptorHolding(holder.taker, file, kind);
    }
    return holder;
}

bool FolderFile::readInput(const std::string& path, Access access, std::size_t limit, std::string& content,
                           std::string& why) {
    why.clear();
    const FolderFile file(path, access);
    if (!file.isOpen()) {
        if (!file.linkRefused()) {
            why = file.whyNotOpen();
        }
        return false;
    }
    if (const int error = file.read(content, limit); error != 0) {
        char text[128];
        why = error == EFBIG ? "it holds more than " + std::to_string(limit) + " bytes"
                             : strerror_r(error, text, sizeof text);
        return false;
    }
    return true;
}

int FolderFile::create(const std::string& path, mode_t mode) {
    using qxdynlib::FilesKeptFromChildren;
    const FilesKeptFromChildren::Forks forks = FilesKeptFromChildren::beforeOpen();
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kNeverWaits;
    const int fd = ::open(path.c_str(), kFlags, mode);
    return fd < 0 ? fd : FilesKeptFromChildren::keep(fd, forks, kFlags);
}

}  // namespace qxjsonconfig
