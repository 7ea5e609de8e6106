#include "config/LinkRule.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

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

}  // namespace

int LinkRule::open(const std::string& path, int flags, Refusal& refusal) {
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

}  // namespace qxjsonconfig
