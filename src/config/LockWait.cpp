#include "config/LockWait.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "config/TranslatorBlock.h"
#include "support/Raise.h"
#include "support/oskit/Sleep.h"
#include "support/qxkore/tStatus.h"
#include "support/qxsdbg.h"

namespace qxjsonconfig {

namespace {

// The wait failed: the open fails as a lock that failed.
[[noreturn]] void gaveUp(const char* path) {
    TAMSA_RAISE_AS(nullptr, qxkoreerr_osFault)
        .writeTopLevel(TranslatorBlock().comment("Failed to lock file").stringUsage(kUsageTypeFilePath, path))
        .errnoError(EWOULDBLOCK)
        .raise();
}

// The user a process runs as, where it is known: /proc tells every user's.
std::optional<uid_t> userOf(pid_t process) {
    if (process <= 0) {
        return std::nullopt;
    }
    FILE* status = std::fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "re");
    if (status == nullptr) {
        return std::nullopt;
    }
    std::optional<uid_t> user;
    char line[256];
    unsigned real = 0;
    unsigned effective = 0;
    while (!user && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            user = effective;
        }
    }
    std::fclose(status);
    return user;
}

}  // namespace

HeldWait::HeldWait(const char* path, const struct stat& file, const char* kind, const char* what,
                   uint32_t firstPauseMs, OpenWait& open, qxfsw::FileLockImpl* lock, bool reader)
    : path_(path), file_(file), kind_(kind), what_(what), pauseMs_(firstPauseMs), open_(open), lock_(lock),
      reader_(reader), nextLook_(std::max(begun_, open.start + kLookEvery)) {}

std::string HeldWait::named(pid_t process) {
    return process > 0 ? "process " + std::to_string(process) : "another process";
}

bool HeldWait::pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextLook_ && !look(now)) {
        return false;
    }
    qx::oskit::sleepMilliseconds(pauseMs_);
    pauseMs_ = std::min(2 * pauseMs_, kLongestPauseMs);
    return true;
}

void HeldWait::giveUp() const {
    if (!handedOn_) {
        QXSDBG_PRINT(0x1000, "giving up on %s after %lld s: %s holds %s%s", path_.c_str(),
                     static_cast<long long>(kHoldPatience.count()), named(seen_.holder).c_str(), what_,
                     ofOneUser().c_str());
    } else if (heldByPasses()) {
        QXSDBG_PRINT(0x1000,
                     "giving up on %s after %lld s: the passes of opens of this library kept handing %s on, %s "
                     "holding it last, as when many programs open devices at once; open again, or start fewer "
                     "programs at once",
                     path_.c_str(), static_cast<long long>(kLongestWait.count()), what_,
                     named(seen_.holder).c_str());
    } else {
        QXSDBG_PRINT(0x1000, "giving up on %s after %lld s: its holders kept handing %s on, %s holding it last",
                     path_.c_str(), static_cast<long long>(kLongestWait.count()), what_,
                     named(seen_.holder).c_str());
    }
    gaveUp(path_.c_str());
}

void HeldWait::leaveTheSave() const {
    const std::string why = handedOn_ ? "its holders kept handing " + std::string(what_) + " on for " +
                                            std::to_string(kLongestWait.count()) + " s, " + named(seen_.holder) +
                                            " holding it last"
                                      : named(seen_.holder) + " has held " + what_ + " for " +
                                            std::to_string(kHoldPatience.count()) + " s" + ofOneUser();
    QXSDBG_PRINT(0x1000,
                 "not saving %s now: %s; this open serves the aliases the file holds, and devices new to it are "
                 "found once a later open saves them",
                 path_.c_str(), why.c_str());
}

// Whether two looks saw one holder. A process of another's is one holder
// through whichever of its descriptors it holds the file: one that hands
// it between them keeps it all the same; so are the processes of one user
// who is neither root nor this process's, which may hand it between them
// too. A descriptor of this process's is a holder of its own, as each of
// its threads' passes is, so that threads that take the file in turn, each
// through its own, are waited for in turn; so are root's processes and this
// user's, each a pass of its own.
bool HeldWait::sameHolder(const SeenHolder& a, const SeenHolder& b) {
    if (a.holder.taker == b.holder.taker) {
        return a.holder.taker != getpid() || a.holder.fd == b.holder.fd;
    }
    return a.user && a.user == b.user && *a.user != 0 && *a.user != geteuid();
}

// Whether the holders seen were passes of this library's. A pass is seen
// unmarked for a moment, as it takes the lock and lets go.
bool HeldWait::heldByPasses() const { return passesSeen_ > 0 && othersSeen_ * 2 < passesSeen_; }

// Where the patience went to processes of one user in turn.
std::string HeldWait::ofOneUser() const {
    return handedByUser_ ? ", it and other processes of user " + std::to_string(*seen_.user) + " in turn"
                         : std::string();
}

// False where the wait is over.
bool HeldWait::look(std::chrono::steady_clock::time_point now) {
    SeenHolder seen{FolderFile::holderNow(file_, kind_, seen_.holder), std::nullopt};
    if (!looked_ || seen.holder.taker != seen_.holder.taker) {
        seen.user = userOf(seen.holder.taker);
    } else {
        seen.user = seen_.user;
    }
    // The first holder seen is counted from this wait's start.
    if (looked_ && !sameHolder(seen, seen_)) {
        since_ = now;
        handedByUser_ = false;
    } else if (looked_ && seen.holder.taker != seen_.holder.taker) {
        handedByUser_ = true;
    }
    seen_ = seen;
    looked_ = true;
    // A holder that let go in between tells nothing.
    if (lock_ != nullptr && seen_.holder.taker > 0) {
        if (lock_->markedHolderHolds()) {
            ++passesSeen_;
        } else if (lock_->heldByAnyone()) {
            ++othersSeen_;
        }
    }
    if (now - since_ >= kHoldPatience) {
        return false;
    }
    if (now - open_.start >= kLongestWait) {
        handedOn_ = true;
        return false;
    }
    nextLook_ = std::min({now + kLookEvery, since_ + kHoldPatience, open_.start + kLongestWait});
    if (!open_.told) {
        open_.told = true;
        tellWaiting();
    }
    return true;
}

// A reader that leaves the lock to a writer says whose mark it is.
void HeldWait::tellWaiting() const {
    if (!reader_ || lock_ == nullptr || !lock_->writerWaits()) {
        QXSDBG_PRINT(0x1000, "waiting for %s: %s holds %s", path_.c_str(), named(seen_.holder).c_str(), what_);
        return;
    }
    const std::string writer = named(lock_->writerMarkedBy());
    if (seen_.holder.taker == 0) {
        QXSDBG_PRINT(0x1000, "waiting for %s: %s waits to save it", path_.c_str(), writer.c_str());
    } else {
        QXSDBG_PRINT(0x1000, "waiting for %s: %s holds %s, and %s waits to save it", path_.c_str(),
                     named(seen_.holder).c_str(), what_, writer.c_str());
    }
}

}  // namespace qxjsonconfig
