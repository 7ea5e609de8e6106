#include "config/AsideFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "config/FolderFile.h"
#include "config/ToldOnce.h"
#include "support/FilesKeptFromChildren.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

namespace {

constexpr char kAsideMark[] = ".aside-";
// Names tried for one aside, and rounds tried for putting a file in place.
constexpr unsigned kAttempts = 16;

// Of the last look for what makers left that found no aside at all: the
// folder as it was then, the user who looked and the paths. While the
// folder's entries stay the same, no look finds anything there.
std::atomic<std::uint64_t> lastLookLeftNothing{0};

std::uint64_t folderMark(const struct stat& folder, uid_t user, const std::vector<std::string>& paths) {
    std::string text = fileState(folder) + " " + std::to_string(user);
    for (const std::string& path : paths) {
        text += " " + path;
    }
    // 0 is the mark of no look.
    return std::hash<std::string>{}(text) | 1;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name beside the path that nothing holds yet, for what is made or moved
// aside.
std::string asideName(const std::string& path, unsigned attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%s%ld-%lx-%u", kAsideMark, static_cast<long>(getpid()),
                  static_cast<unsigned long>(now.tv_nsec), attempt);
    return path + suffix;
}

// What may hold someone's text, and so is kept rather than removed: a
// folder, or a file with bytes.
bool mayHoldText(const struct stat& info) {
    return S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && info.st_size > 0);
}

// What held the path, now out of it under an aside name: it stays there
// where it may hold someone's text, and goes otherwise.
void disposeOfReplaced(const std::string& aside) {
    struct stat there {};
    if (lstat(aside.c_str(), &there) == 0 && !mayHoldText(there)) {
        unlink(aside.c_str());
    }
}

void tellNamesMayAppearEarly(const std::string& path) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        QXSDBG_PRINT(0x1000,
                     "the file system of %s takes neither rename flags nor links: names there may appear before "
                     "they are whole",
                     folderOf(path).c_str());
    }
}

}  // namespace

AsideFile::AsideFile(std::string path) : path_(std::move(path)) {
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        aside_ = asideName(path_, attempt);
        fd_ = FolderFile::create(aside_, 0600);
        if (fd_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        // Nothing of this file's at the aside name to place or to remove.
        spent_ = true;
        return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

AsideFile::~AsideFile() {
    if (!spent_ && holdsThisFile(aside_)) {
        unlink(aside_.c_str());
    }
    if (fd_ >= 0) {
        qxdynlib::FilesKeptFromChildren::close(fd_);
    }
}

int AsideFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool AsideFile::holdsThisFile(const std::string& name) const {
    struct stat there {};
    return lstat(name.c_str(), &there) == 0 && there.st_dev == device_ && there.st_ino == inode_;
}

// After a rename took the aside name to the path: whether what it moved
// was this file.
int AsideFile::placedBy(int renamed) {
    if (renamed != 0) {
        return errno;
    }
    spent_ = true;
    return holdsThisFile(path_) ? 0 : EEXIST;
}

int AsideFile::placeAtFreeName() {
    if (spent_) {
        return EEXIST;
    }
    const int renamed = renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS)) {
        return placedBy(renamed);
    }
    if (link(aside_.c_str(), path_.c_str()) != 0) {
        if (errno != EPERM) {
            return errno;
        }
        tellNamesMayAppearEarly(path_);
        return ENOTSUP;
    }
    if (!holdsThisFile(path_)) {
        // What the aside name held meanwhile is another's.
        spent_ = true;
        return EEXIST;
    }
    unlink(aside_.c_str());
    return 0;
}

// Where a name can only be given by replacing what holds it: once the path
// is seen free.
int AsideFile::placeByPlainRename() {
    struct stat there {};
    if (lstat(path_.c_str(), &there) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return placedBy(rename(aside_.c_str(), path_.c_str()));
}

// Whatever someone puts at the path meanwhile, the next round takes it out;
// only putting something back before every round, round after round, keeps
// the path.
int AsideFile::putInPlace() {
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < kAttempts && !spent_; ++attempt) {
        error = placeAtFreeName();
        if (error == ENOTSUP) {
            error = placeByPlainRename();
        }
        if (error != EEXIST || spent_) {
            return error;
        }
        if (renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
            error = placedBy(0);
            disposeOfReplaced(aside_);
            return error;
        }
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            const std::string away = asideName(path_, attempt);
            if (rename(path_.c_str(), away.c_str()) == 0) {
                disposeOfReplaced(away);
                error = EEXIST;
                continue;
            }
            error = errno;
        }
        // ENOENT: the path was emptied meanwhile.
        if (error != ENOENT) {
            return error;
        }
    }
    return error;
}

bool AsideFile::syncFolderOf(const std::string& path) {
    const int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

void AsideFile::removeLeftBehind(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    DIR* folder = opendir(folderOf(paths.front()).c_str());
    if (folder == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uid_t user = geteuid();
    struct stat info {};
    // Taken before the listing: a name that comes during it changes the
    // folder from this on.
    const bool stated = fstat(dirfd(folder), &info) == 0;
    const std::uint64_t mark = stated ? folderMark(info, user, paths) : 0;
    // A folder whose entries last changed in the same tick of its clock as
    // a look could change again without a new time; one settled for a
    // second cannot.
    const bool settled = stated && info.st_ctim.tv_sec + 1 < now.tv_sec;
    if (settled && lastLookLeftNothing.load() == mark) {
        closedir(folder);
        return;
    }
    std::vector<std::string> starts;
    for (const std::string& path : paths) {
        starts.push_back(nameOf(path) + kAsideMark);
    }
    bool sawAside = false;
    // Others may fill the folder with names: each costs the listing alone,
    // and a look only where it is named as an aside.
    for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (std::none_of(starts.begin(), starts.end(), [name](const std::string& start) {
                return std::strncmp(name, start.c_str(), start.size()) == 0;
            })) {
            continue;
        }
        // What stays may come to be removed without the folder changing,
        // and a removal changes it.
        sawAside = true;
        struct stat aside {};
        if (fstatat(dirfd(folder), name, &aside, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(aside.st_mode) &&
            aside.st_size == 0 && aside.st_uid == user && aside.st_ctim.tv_sec + kLeftBehindAfter < now.tv_sec) {
            unlinkat(dirfd(folder), name, 0);
        }
    }
    closedir(folder);
    if (settled && !sawAside) {
        lastLookLeftNothing.store(mark);
    }
}

}  // namespace qxjsonconfig
