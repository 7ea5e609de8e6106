#pragma once

// A wait for what other processes hold on the configuration file, its lock
// or a lease: patient with each holder in turn. It is over only where one
// holder has held the file for the whole patience, never because many
// holders, each in its turn, held it longer in all, unless they kept the
// open waiting for a minute from its first try. The waits of one open tell
// one debug line, once the open has waited a second, naming the file and
// the holder, and the process whose mark a reader leaves the lock to.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/FolderFile.h"
#include "support/FileLockImpl.h"

namespace qxjsonconfig {

// How long one holder may keep the file, by its lock or a lease on it,
// before a wait for it gives up: far above what a pass or a save takes on
// a loaded machine, and short enough that a stopped program or a user who
// holds on fails the opens of others within seconds instead of never.
// Counted on the monotonic clock, which no time service steps.
inline constexpr std::chrono::seconds kHoldPatience{10};
// However the file goes from holder to holder, a wait ends: holders that
// hand it on among themselves at once, as another user's program may with
// two descriptors, would otherwise keep an open waiting for good. Far
// above what holders that leave the lock to a marked wait make it last.
inline constexpr std::chrono::seconds kLongestWait{60};
// A wait looks who holds the file once a second, and when its holder's
// patience runs out: the first look says whom it waits for, a change of
// holder is seen within a second, and the looks stay few. A look reads
// /proc/locks where the holder changed, which holds up every lock of the
// machine for a moment.
inline constexpr std::chrono::seconds kLookEvery{1};

// What the waits of one open share: its first try, and whether a wait
// has told whom it waits for.
struct OpenWait {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool told = false;
};

class HeldWait {
public:
    // Between tries: short at first, so that a file let go soon is had soon,
    // and longer while it stays held.
    static constexpr uint32_t kFirstPauseMs = 1;
    static constexpr uint32_t kLongestPauseMs = 16;

    // `lock`: the file's lock, whose marks the wait reads; none for a
    // lease. `reader`: a wait for the shared lock that leaves it to
    // writers who wait.
    HeldWait(const char* path, const struct stat& file, const char* kind, const char* what, uint32_t firstPauseMs,
             OpenWait& open, qxfsw::FileLockImpl* lock = nullptr, bool reader = false);

    std::chrono::steady_clock::duration waited() const { return std::chrono::steady_clock::now() - begun_; }

    // After a try that found the file held: sleeps until the next try.
    // False, without sleeping, where one holder has held the file for the
    // patience, or the holders for the longest wait: the wait is over.
    bool pause();

    // Where the wait is over: a debug line names the file and the holder,
    // where it holds the file through a descriptor of its own, and the open
    // fails as a lock that failed.
    [[noreturn]] void giveUp() const;

    // Where the wait of a save is over: the open goes on without it, and
    // one debug line says so.
    void leaveTheSave() const;

    // A process as the debug lines name it.
    static std::string named(pid_t process);

private:
    // A holder and the user it runs as.
    struct SeenHolder {
        FolderFile::Holder holder;
        std::optional<uid_t> user;
    };

    static std::string named(const FolderFile::Holder& holder) { return named(holder.process()); }
    static bool sameHolder(const SeenHolder& a, const SeenHolder& b);
    bool heldByPasses() const;
    std::string ofOneUser() const;
    bool look(std::chrono::steady_clock::time_point now);
    void tellWaiting() const;

    std::string path_;
    struct stat file_;
    const char* kind_;
    const char* what_;
    uint32_t pauseMs_;
    OpenWait& open_;
    qxfsw::FileLockImpl* lock_;
    bool reader_;
    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point since_ = begun_;
    std::chrono::steady_clock::time_point nextLook_;
    SeenHolder seen_;
    bool looked_ = false;
    // Over because the holders kept handing the file on for the longest
    // wait, and not because one held it for the patience.
    bool handedOn_ = false;
    // The looks that saw a holder that marked itself as a pass of this
    // library's, and those that saw one that did not.
    unsigned passesSeen_ = 0;
    unsigned othersSeen_ = 0;
    // The holder counted since `since_` went from process to process of
    // one user.
    bool handedByUser_ = false;
};

}  // namespace qxjsonconfig
