#pragma once

// Which links a file of the configuration folder is opened through. Other
// users may make entries in that folder, and so put a link at any name
// they may make there, to a file only root may read or write; the kernel
// keeps root from following such a link only in sticky folders, and only
// where its setting says so. Here a link is followed, in every kind of
// folder, only where root or this process's own user made it: from the
// path's folder on, every link met on the way to the file is judged by its
// owner, and its target is read from the very link judged, so that a swap
// of the name in between changes nothing.

#include <sys/types.h>

#include <string>

namespace qxjsonconfig {

class LinkRule {
public:
    // The link that was not followed: its owner.
    struct Refusal {
        bool refused = false;
        uid_t owner = 0;
    };

    // open(2) of the path with the flags, through no link of another
    // user's: the descriptor, or -1 with errno; where such a link was met,
    // -1 with the refusal.
    static int open(const std::string& path, int flags, Refusal& refusal);
};

}  // namespace qxjsonconfig
