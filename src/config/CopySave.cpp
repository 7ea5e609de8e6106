#include "config/CopySave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "config/AsideFile.h"
#include "config/FolderFile.h"
#include "config/PendingCopy.h"
#include "config/TranslatorBlock.h"
#include "support/FilesKeptFromChildren.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

using qxdynlib::FilesKeptFromChildren;

namespace {

struct Failure {
    const char* what;
    int error;
};

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kNoFittingCopy[] = "not one regular file with the file's owner, group, mode and ACL";

void readWhole(int fd, std::string& content) {
    const int error = FolderFile::readWhole(fd, content, kMostConfigText);
    if (error != 0) {
        failedOnFile("Failed to read file", error);
    }
}

void ignoreCopy(const std::string& path, const char* why) {
    QXSDBG_PRINT(0x1000, "ignoring the pending copy %s: %s", path.c_str(), why);
}

void ignoreCopy(const std::string& path, int error) {
    char buffer[256];
    ignoreCopy(path, strerror_r(error, buffer, sizeof buffer));
}

// The bytes from offset 0 on, through short writes and interruptions.
// False, with errno, when a call failed: what reached the file stays.
bool writeAllAt(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file exactly the text, durably. Nothing is cut off before the
// whole text is there, so a file is never left shorter than what reached
// it, nor longer with bytes that never did.
std::optional<Failure> replaceContent(int fd, std::string_view text) {
    if (!writeAllAt(fd, text)) {
        return Failure{"Failed to write file", errno};
    }
    int truncated = 0;
    while ((truncated = ftruncate(fd, static_cast<off_t>(text.size()))) != 0 && errno == EINTR) {
    }
    if (truncated != 0) {
        return Failure{"Failed to truncate file", errno};
    }
    if (fsync(fd) != 0) {
        return Failure{"Failed to fsync file", errno};
    }
    return std::nullopt;
}

// Rewrites the file from old to text in place. When that fails, old goes
// back in: it overwrites what is there, so a full disk lets it in, and
// whatever stops it half-way leaves each byte the old or the new one.
// restored tells whether old is back whole and durable.
std::optional<Failure> rewriteInPlace(int fd, std::string_view old, std::string_view text, bool& restored) {
    const std::optional<Failure> failure = replaceContent(fd, text);
    restored = failure && !replaceContent(fd, old);
    return failure;
}

// Owner, group, mode and access ACL, read from the open file itself.
FileAccess readAccess(int fd) {
    FileAccess access;
    if (fstat(fd, &access.info) != 0) {
        return access;
    }
    for (;;) {
        const ssize_t size = fgetxattr(fd, kAccessAcl, nullptr, 0);
        access.acl.assign(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        const ssize_t read = size <= 0 ? size : fgetxattr(fd, kAccessAcl, access.acl.data(), access.acl.size());
        if (read < 0 && errno == ERANGE) {
            continue;  // it grew in between
        }
        if (read < 0) {
            access.acl.clear();
            access.known = errno == ENODATA || errno == ENOTSUP;
            return access;
        }
        access.acl.resize(static_cast<std::size_t>(read));
        access.known = true;
        return access;
    }
}

// Gives a new copy the file's owner, group, mode bits and ACL, as far as
// this process may; whether it got enough is judged afterwards.
// The mode comes last: before it, what the folder's default ACL gave the
// copy lets no one but its owner in.
void giveAccessOf(int fd, const FileAccess& file) {
    static_cast<void>(fchown(fd, file.info.st_uid, file.info.st_gid) == 0);
    if (file.acl.empty()) {
        static_cast<void>(fremovexattr(fd, kAccessAcl) == 0);
    } else {
        static_cast<void>(fsetxattr(fd, kAccessAcl, file.acl.data(), file.acl.size(), 0) == 0);
    }
    static_cast<void>(fchmod(fd, file.info.st_mode & 0777) == 0);
}

// A copy emptied holds nothing to put back; where it cannot be emptied,
// its first bytes are zeroed so that it never decodes. Either is on the
// disk before the caller goes on: after a power cut, a save that ended
// must not come back over a later change of the file.
void emptyCopy(int fd) {
    int truncated = 0;
    while ((truncated = ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
    if (truncated != 0) {
        static_cast<void>(writeAllAt(fd, std::string(pendingCopyMarkSize(), '\0')));
    }
    static_cast<void>(fsync(fd) == 0);
}

// Whoever may make a copy: root, the file's owner, or anyone beside a file
// every user may write. Any other process's copy would be one the next
// load does not use.
bool mayMakeCopy(const FileAccess& file) {
    const uid_t user = geteuid();
    return user == 0 || user == file.info.st_uid || isForEveryone(file);
}

// A new, empty copy in place of what holds its name, with the file's
// owner, group, mode bits and ACL, durable with its name; -1, with the
// failure, where this process cannot make one so. A copy that failed goes
// by its aside name, never by the copy's.
int makeCopy(const std::string& pendingPath, const FileAccess& file, Failure& failure) {
    AsideFile copy(pendingPath);
    if (copy.fd() < 0) {
        failure = Failure{"Failed to create the pending copy", errno};
        return -1;
    }
    giveAccessOf(copy.fd(), file);
    if (!mayUseCopy(readAccess(copy.fd()), file)) {
        failure = Failure{"Failed to give the pending copy the file's owner, group, mode and ACL", EPERM};
        return -1;
    }
    if (fsync(copy.fd()) != 0) {
        failure = Failure{"Failed to fsync the pending copy", errno};
        return -1;
    }
    if (const int error = copy.putInPlace(); error != 0) {
        failure = Failure{"Failed to put the pending copy in place", error};
        return -1;
    }
    if (!AsideFile::syncFolderOf(pendingPath)) {
        // In place and fitting, but its name may not last: no save uses it.
        failure = Failure{"Failed to fsync the folder", errno};
        return -1;
    }
    return copy.release();
}

void notMade(const std::string& pendingPath, const Failure& failure) {
    char buffer[256];
    QXSDBG_PRINT(0x1000, "not making the pending copy %s: %s: %s", pendingPath.c_str(), failure.what,
                 strerror_r(failure.error, buffer, sizeof buffer));
}

// Under the shared lock: the change is deferred, and true.
bool deferred(const HeldFile& held) {
    if (held.readOnly || !held.shared) {
        return false;
    }
    held.deferred = true;
    return true;
}

// The copy beside the file where it may be used; otherwise a new one where
// this process may make it so.
int copyForSave(const std::string& pendingPath, const HeldFile& held, const FileAccess& fileAccess, Failure& failure) {
    FolderFile copy(pendingPath, FolderFile::Access::readWrite, FolderFile::Links::none);
    if (copy.isOpen() && mayUseCopy(readAccess(copy.fd()), fileAccess)) {
        return copy.release();
    }
    static constexpr char kOutOfStep[] =
        "The pending copy is out of step with the file's access, or missing; the next open by root or the file's "
        "owner brings it back";
    if (!mayMakeCopy(fileAccess)) {
        failure = Failure{kOutOfStep, EPERM};
        return -1;
    }
    if (deferred(held)) {
        failure = Failure{"The pending copy is made under the exclusive lock", EWOULDBLOCK};
        return -1;
    }
    const int made = makeCopy(pendingPath, fileAccess, failure);
    // A user who is neither root nor the file's owner makes a copy only
    // where the folder lets it, and takes none of theirs away: where that is
    // refused, only their next open brings the copy back.
    const uid_t user = geteuid();
    if (made < 0 && user != 0 && user != fileAccess.info.st_uid &&
        (failure.error == EPERM || failure.error == EACCES)) {
        failure.what = kOutOfStep;
    }
    return made;
}

void notSaved(const std::string& path, const Failure& failure) {
    char buffer[256];
    QXSDBG_PRINT(0x1000, "not saving %s: %s: %s", path.c_str(), failure.what,
                 strerror_r(failure.error, buffer, sizeof buffer));
}

}  // namespace

[[noreturn]] void failedOnFile(const char* comment, int error) {
    TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
        .writeTopLevel(TranslatorBlock().comment(comment))
        .errnoError(error)
        .raise();
}

CopySave::CopySave(const char* path) : pendingPath_(std::string(path) + kPendingSuffix) {}

std::string CopySave::path() const { return pendingPath_.substr(0, pendingPath_.size() - (sizeof kPendingSuffix - 1)); }

void CopySave::refuseWritesWhen(std::function<bool()> refused) { writesRefused_ = std::move(refused); }

bool CopySave::makeBesideNewFile(const char* path, int fd) {
    const std::string pendingPath = std::string(path) + kPendingSuffix;
    Failure failure{};
    const int copy = makeCopy(pendingPath, readAccess(fd), failure);
    if (copy < 0) {
        notMade(pendingPath, failure);
        return false;
    }
    FilesKeptFromChildren::close(copy);
    return true;
}

bool CopySave::write(HeldFile held, std::string_view text) {
    // Told once, at the open.
    if (held.readOnly || deferred(held)) {
        return false;
    }
    if (writesRefused_ && writesRefused_()) {
        notSaved(path(),
                 Failure{"What it would hold was made without a platform library the process may no longer call",
                         ECANCELED});
        return false;
    }
    const int fd = held.fd;
    std::string old;
    readWhole(fd, old);
    Failure failure{};
    // Made or brought in step even where this text is not saved.
    const int copy = copyForSave(pendingPath_, held, readAccess(fd), failure);
    if (copy < 0) {
        notSaved(path(), failure);
        return false;
    }
    // No load would take it.
    if (text.size() > kMostConfigText) {
        FilesKeptFromChildren::close(copy);
        notSaved(path(), Failure{"The text is larger than a load reads", EFBIG});
        return false;
    }
    if (const std::optional<Failure> copyFailure = replaceContent(copy, encodePendingCopy(old, text))) {
        emptyCopy(copy);
        FilesKeptFromChildren::close(copy);
        notSaved(path(), *copyFailure);
        return false;
    }
    bool restored = false;
    const std::optional<Failure> fileFailure = rewriteInPlace(fd, old, text, restored);
    // Through the descriptor it was written with: wherever its name went
    // meanwhile, no whole copy of a save that ended is left to put back.
    if (!fileFailure || restored) {
        emptyCopy(copy);
    }
    FilesKeptFromChildren::close(copy);
    if (!fileFailure) {
        return true;
    }
    if (restored) {
        notSaved(path(), *fileFailure);
        return false;
    }
    // The file holds neither text whole: the copy stays for the next load.
    failedOnFile(fileFailure->what, fileFailure->error);
}

std::optional<std::string> CopySave::finishInterruptedWrite(HeldFile held,
                                                           const std::function<bool(const std::string&)>& accepts) {
    struct stat info {};
    const uid_t user = geteuid();
    const bool rootOrOwner = !held.readOnly && fstat(held.fd, &info) == 0 && (user == 0 || user == info.st_uid);
    // Judged by their age and owner, not by the lock: also under the
    // shared one. Once an open: they are the folder's, which a pass that
    // takes the file more than once need not read again.
    if (rootOrOwner && !asidesRemoved_) {
        asidesRemoved_ = true;
        AsideFile::removeLeftBehind({path(), pendingPath_});
    }
    // Under the shared lock, a copy that holds a write to finish is left to
    // the exclusive lock; one that this process would replace is left for
    // that lock to tell of, where the write or keepCopyInStep that replaces
    // it holds the file alone. The load goes on with the file as it is.
    const bool replacedAlone = rootOrOwner && held.shared;
    // A process that may only read the file reads the copy alone: it puts
    // nothing back and empties nothing.
    const FolderFile pending(pendingPath_, held.readOnly ? FolderFile::Access::readOnly : FolderFile::Access::readWrite,
                             FolderFile::Links::none);
    if (!pending.isOpen()) {
        if (pending.error() != ENOENT && replacedAlone) {
            return std::nullopt;
        }
        if (pending.notRegular()) {
            ignoreCopy(pendingPath_, kNoFittingCopy);
        } else if (pending.error() != ENOENT) {
            ignoreCopy(pendingPath_, pending.error());
        }
        return std::nullopt;
    }
    const int fd = pending.fd();
    // A copy that may not be used is never written here.
    if (!mayUseCopy(readAccess(fd), readAccess(held.fd))) {
        if (!replacedAlone) {
            ignoreCopy(pendingPath_, kNoFittingCopy);
        }
        return std::nullopt;
    }
    std::string content;
    const int readError = FolderFile::readWhole(fd, content, pendingCopyLimit(kMostConfigText));
    if ((readError == 0 && content.empty()) || deferred(held)) {
        return std::nullopt;
    }
    std::string current;
    if (FolderFile::readWhole(held.fd, current, kMostConfigText) != 0) {
        return std::nullopt;  // the load's own read fails with it
    }
    std::string_view old;
    std::string_view text;
    char errorText[128];
    const char* refusal = nullptr;
    if (readError != 0) {
        refusal = strerror_r(readError, errorText, sizeof errorText);
    } else if (!decodePendingCopy(content, old, text)) {
        refusal = "cut short, or not written as a pending copy";
    } else if (current == text) {
        if (!held.readOnly) {
            emptyCopy(fd);  // the save ended before it could empty it
        }
        return std::nullopt;
    } else if (!isCutShortRewrite(current, old, text)) {
        refusal = "the file no longer holds what the write began with";
    } else if (!accepts(std::string(text))) {
        refusal = "its text is no configuration";
    }
    if (refusal != nullptr) {
        ignoreCopy(pendingPath_, refusal);
        // Gone once the file loads by itself, so that no later change of
        // the file makes it fit; kept while the file does not load, for
        // whoever can make sense of it.
        if (!held.readOnly && accepts(current)) {
            emptyCopy(fd);
        }
        return std::nullopt;
    }
    if (held.readOnly) {
        return std::string(text);
    }
    bool restored = false;
    if (const std::optional<Failure> failure = rewriteInPlace(held.fd, current, text, restored)) {
        QXSDBG_PRINT(0x1000, "loading the pending copy %s without putting it back: %s: %s", pendingPath_.c_str(),
                     failure->what, strerror_r(failure->error, errorText, sizeof errorText));
        return std::string(text);
    }
    emptyCopy(fd);
    return std::nullopt;
}

void CopySave::keepCopyInStep(HeldFile held) {
    if (held.readOnly) {
        return;
    }
    const FileAccess fileAccess = readAccess(held.fd);
    const uid_t user = geteuid();
    if (user != 0 && user != fileAccess.info.st_uid) {
        return;
    }
    Failure failure{};
    const int copy = copyForSave(pendingPath_, held, fileAccess, failure);
    if (copy >= 0) {
        FilesKeptFromChildren::close(copy);
    } else if (!held.shared) {
        notMade(pendingPath_, failure);
    }
}

}  // namespace qxjsonconfig
