// Leases as the configuration cases need them beside FileLockHolder's
// read lease: another process's write lease, which every open of the file
// breaks, and what /proc/locks tells of a file's lease.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/FileLockHolder.h"

namespace filelockholder {

// A write lease of the user's on a file of its own, held on until the test
// lets it go: the kernel breaks it itself, after fs.lease-break-time.
class WriteLeaseHolder : public Holder {
public:
    WriteLeaseHolder(const char* path, uid_t user)
        : Holder(path, user, [](const char* file) {
              const int fd = open(file, O_RDONLY | O_CLOEXEC);
              struct sigaction ignored {};
              ignored.sa_handler = SIG_IGN;
              sigemptyset(&ignored.sa_mask);
              return fd >= 0 && sigaction(SIGIO, &ignored, nullptr) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
          }) {}
};

// The state of the lease on the file: "ACTIVE", "BREAKING" once an open
// that conflicts with it has told its holder, "" where there is none.
inline std::string leaseState(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return "";
    }
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        char type[16];
        char state[16];
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %*s %*d %*x:%*x:%lu", type, state, &inode) == 3 &&
            std::string(type) == "LEASE" && inode == file.st_ino) {
            return state;
        }
    }
    return "";
}

}  // namespace filelockholder
