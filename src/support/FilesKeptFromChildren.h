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
// A descriptor opened while another thread's fork is under way, or since
// one began, may come into that child before it is registered. keep() then
// waits for the forks under way to end and gives a new description of the
// same file in its place, which the parent locks and no child has; the
// child keeps the first one, which no one locks, closed on exec. The room
// grows by mapped chunks, which the child's handler walks with plain reads
// (it may only make system calls), and takes no lock. _Fork(), vfork(),
// clone() and the fork system call run no fork handler.
#pragma once

#include <cstdint>
#include <string>

#include "support/ProcessFork.h"

namespace qxdynlib {

class FilesKeptFromChildren {
public:
    FilesKeptFromChildren() = delete;

    // Read before the descriptor is opened.
    struct Forks {
        uint64_t begun;
        // A fork of another thread's was under way.
        bool underWay;
    };
    static Forks beforeOpen() noexcept;
    // Registers a descriptor opened after beforeOpen() gave `before`. Where
    // a fork of another thread's began since, or was under way, a child may
    // share the description: once no such fork is under way it is reopened,
    // with the flags it was opened with (O_CREAT, O_EXCL, O_TRUNC and
    // O_NOFOLLOW left out), until none did. The descriptor to use; -1, with
    // errno, where it could not be kept, the given one then closed:
    // whyNotKept() tells why.
    static int keep(int fd, Forks before, int flags) noexcept;
    // Why keep() gave -1 with `error`, to end a debug line with.
    static std::string whyNotKept(int error);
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
