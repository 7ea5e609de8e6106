#pragma once

// The one door to the files of the configuration folder and of
// /var/lib/tamsa: the configuration file, its pending copy and their
// asides, the selection file and the simulated-device files. Other users
// may make entries there, so each of these files is another user's input;
// none of them is opened but here. Every open
// - follows a link only where root or this process's own user made it, or,
//   for a file that is never reached through a link, none at all. The
//   kernel keeps root from following other users' links only in sticky
//   folders, and only where its setting says so; here, from the path's
//   folder on, every link met on the way to the file is judged by its
//   owner, and its target is read from the very link judged, so that a swap
//   of the name in between changes nothing;
// - never waits: with O_NONBLOCK and O_NOCTTY a FIFO without a writer, a
//   lease another process holds and a terminal neither block the open nor
//   become this process's; a leased file fails at once with EWOULDBLOCK;
// - gives a regular file only, judged by fstat of the very descriptor
//   opened; anything else is closed again unread;
// - is closed on exec, and in every process forked from this one
//   (FilesKeptFromChildren), but for one opened while that fork was under
//   way, which the parent opens again: a child keeps no lock of the
//   parent's.
// A read takes the whole file up to a limit its caller gives by what the
// file must hold: a file that tells a larger size is refused before any
// byte is read, and of one that grows no more than the limit and one byte
// are read.
// What an open or a read refuses is the caller's to tell and pass over;
// a link refused is told here, in one debug line naming the path and the
// link's owner.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace qxjsonconfig {

// Of /proc/locks, which lists every lock of the machine, no more than this
// is read in one look; of a holder's descriptors, no more than this many
// are looked at.
inline constexpr std::size_t kMostLockListBytes = 1024 * 1024;
inline constexpr unsigned kMostDescriptorsLookedAt = 1024;

class FolderFile {
public:
    enum class Access {
        readOnly,
        readWrite,
        // Read-only where reading and writing is refused (EACCES, EROFS).
        readWriteOrReadOnly,
    };
    enum class Links { ofRootOrThisUser, none };

    // Opens the path; isOpen() tells whether it gave a file.
    FolderFile(const std::string& path, Access access, Links links = Links::ofRootOrThisUser);
    ~FolderFile();
    FolderFile(const FolderFile&) = delete;
    FolderFile& operator=(const FolderFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The descriptor, from now on the caller's to close, with
    // qxdynlib::FilesKeptFromChildren::close().
    int release();
    // Opened for reading alone, as readWriteOrReadOnly may.
    bool readOnly() const { return readOnly_; }

    // Where it gave no file: the system's error (EWOULDBLOCK: a lease),
    // EPERM for a link refused, EINVAL for what is no regular file, or
    // what FilesKeptFromChildren::keep() gave where it opened the file but
    // could not keep it from children.
    int error() const { return error_; }
    bool linkRefused() const { return linkRefused_; }
    bool notRegular() const { return notRegular_; }
    // Why it gave no file, to end a debug line with.
    std::string whyNotOpen() const;

    // The whole file, as read() below.
    int read(std::string& content, std::size_t limit) const { return readWhole(fd_, content, limit); }

    // Who holds a lock of a kind ("FLOCK", "LEASE") on a file: the process
    // that took it, as /proc/locks tells it, and the descriptor of that
    // process's through which it is held. The process that took a lock may
    // be gone, or may have passed its descriptor on, and /proc shows the
    // descriptors of another user's process to root alone: the descriptor
    // is then unknown.
    struct Holder {
        pid_t taker = 0;  // 0: none is told
        int fd = -1;      // -1: unknown
        bool operator==(const Holder&) const = default;
        // The process that holds it through a descriptor of its own; 0
        // where that is not known.
        pid_t process() const { return fd >= 0 ? taker : 0; }
    };
    // The holder now; where `last` still holds it, at the cost of one small
    // read. A look reads at most 1 MiB of /proc/locks and the fdinfo of
    // 1024 of the taker's descriptors.
    static Holder holderNow(const struct stat& file, const char* kind, const Holder& last);

    // The whole of a file that a caller passes over where it cannot have it:
    // true with its text; false with why not, to end the caller's debug
    // line, or with nothing where the door told it already (a link refused).
    static bool readInput(const std::string& path, Access access, std::size_t limit, std::string& content,
                          std::string& why);

    // Replaces the content with the whole file from its first byte on: 0,
    // or the errno; EFBIG where it holds more than limit bytes.
    static int readWhole(int fd, std::string& content, std::size_t limit);
    // A new file at the path, of this process alone until its mode is
    // given (O_CREAT|O_EXCL: nothing at the path is followed or opened),
    // open for reading and writing; -1, with errno, where none is made.
    // Closed as release() says.
    static int create(const std::string& path, mode_t mode);

private:
    int fd_ = -1;
    int error_ = 0;
    bool readOnly_ = false;
    bool linkRefused_ = false;
    bool notRegular_ = false;
    bool notKept_ = false;
};

}  // namespace qxjsonconfig
