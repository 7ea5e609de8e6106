// Descriptors that no process forked from this one keeps: those of the
// configuration folder's files. A lock on a file and a wait's mark belong
// to the open file description, which a child shares with its parent, so a
// child that kept the descriptor of a pass under way would hold the
// parent's lock for as long as it lives, after the parent has ended. In
// every child (a fork handler) each descriptor registered here is closed:
// its number then names /dev/null (through a descriptor of it that the
// process keeps from its first registration on), so that what the parent's
// threads left midway, which the child never runs on nor destroys, never
// comes to name a file of the child's. A close in the child drops only the
// child's reference; the lock stays the parent's until the parent drops it.
//
// A descriptor opened while a fork begins may come into the child before it
// is registered: keep() sees the fork and gives a new description of the
// same file in its place. The room is fixed and takes no lock, since the
// child's handler may only make system calls; beyond it a descriptor goes
// unregistered, far above what the threads of a process have open at once.
// _Fork() and vfork() run no fork handler.
#pragma once

#include <cstdint>

#include "support/ProcessFork.h"

namespace qxdynlib {

class FilesKeptFromChildren {
public:
    FilesKeptFromChildren() = delete;

    // Read before the descriptor is opened.
    struct Forks {
        uint64_t begun;
    };
    static Forks beforeOpen() noexcept;
    // Registers a descriptor opened after beforeOpen() gave `before`. Where
    // a fork began since, or is under way, a child may share the
    // description: it is reopened, with the flags it was opened with
    // (O_CREAT, O_EXCL, O_TRUNC and O_NOFOLLOW left out), until none did.
    // The descriptor to use; -1, with errno, where reopening failed, the
    // given one then closed.
    static int keep(int fd, Forks before, int flags) noexcept;
    // Before the descriptor is closed: drops whatever lock it holds, which
    // a child forked in between would otherwise keep, and its registration.
    static void closing(int fd) noexcept;
    // closing(), then close(); close()'s result.
    static int close(int fd) noexcept;

    // Counts the forks in the parent and closes the descriptors in the
    // child; registered as the library loads.
    static ProcessFork::Handlers forkHandlers() noexcept;
};

}  // namespace qxdynlib
